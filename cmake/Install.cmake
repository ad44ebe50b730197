# `cmake --install <build> --prefix P`: everything a user runs, laid out so that it runs from P
# alone, wherever P is moved. The native libraries, the plugins and the Python modules share
# P/lib (the framework finds the Fabric plugin beside libcarb.so, the Python module finds the
# connector's plugin beside itself), the tools live in P/bin and the simulator in
# P/share/quorvel/simulator. Run paths are relative ($ORIGIN); a real USD library outside P
# keeps its absolute folder.
include(GNUInstallDirs)

set(qv_lib_rpath "$ORIGIN")
set(qv_bin_rpath "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
if(QV_USD_ROOT AND QV_USD_LIBRARY_DIR)
    list(APPEND qv_lib_rpath ${QV_USD_LIBRARY_DIR})
    list(APPEND qv_bin_rpath ${QV_USD_LIBRARY_DIR})
endif()

# The libraries and modules, each installed only when this build makes it.
set(qv_lib_targets quorvel_carb quorvel_usdrt quorvel_fabric_plugin quorvel.connector.plugin
                   _quorvel_connector_lib embedded_stage)
if(NOT QV_USD_ROOT)
    list(APPEND qv_lib_targets quorvel_usd)  # the USD stand-in; a real USD stays where it is
endif()
foreach(target IN LISTS qv_lib_targets)
    if(TARGET ${target})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${qv_lib_rpath}")
        install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                                  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
if(TARGET _quorvel_connector_lib)
    install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/quorvel.connector/_quorvel_connector_lib.pyi
            DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

foreach(target quorvel-capture quorvel-bake)
    if(TARGET ${target})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${qv_bin_rpath}")
        install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

# The reference simulator: its scripts, its bundled model and a launcher in P/bin.
set(qv_simulator_dir ${CMAKE_INSTALL_DATADIR}/quorvel/simulator)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/simulator/simulator.py DESTINATION ${qv_simulator_dir})
install(FILES ${PROJECT_SOURCE_DIR}/tools/simulator/__init__.py
              ${PROJECT_SOURCE_DIR}/tools/simulator/sim_model.py
              ${PROJECT_SOURCE_DIR}/tools/simulator/replay.py
              ${PROJECT_SOURCE_DIR}/tools/simulator/simtools.py
              ${PROJECT_SOURCE_DIR}/tools/simulator/README.md
        DESTINATION ${qv_simulator_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/simulator/models DESTINATION ${qv_simulator_dir})
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvel-simulator.in
               ${PROJECT_BINARY_DIR}/install/quorvel-simulator @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/install/quorvel-simulator DESTINATION ${CMAKE_INSTALL_BINDIR})
