# Runs one harness for SECONDS with a fixed seed over a fresh copy of CORPUS in WORK_DIR, so the
# checked-in corpus never changes. A crash, sanitizer report, leak or input slower than 10 s
# fails the run; the input is left in WORK_DIR/artifacts.
# cmake -DFUZZER=<binary> -DCORPUS=<dir> -DWORK_DIR=<dir> -DSECONDS=<n> -P RunFuzzer.cmake
foreach(var FUZZER CORPUS WORK_DIR SECONDS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "RunFuzzer.cmake needs -D${var}=...")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/artifacts)
file(COPY ${CORPUS}/ DESTINATION ${WORK_DIR}/corpus)

# The connector's own log lines (standard output) and the stage library's warnings (standard
# error) are dropped; libFuzzer and the sanitizers report on a copy of standard error.
execute_process(
    COMMAND ${FUZZER} -seed=1 -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
            -close_fd_mask=3 -print_final_stats=1 -artifact_prefix=${WORK_DIR}/artifacts/
            ${WORK_DIR}/corpus
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${result}); the failing input is in "
                        "${WORK_DIR}/artifacts/ (replay: ${FUZZER} <file>)")
endif()
