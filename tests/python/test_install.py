"""The installed prefix on its own: `cmake --install` into a folder, the folder moved elsewhere,
then the module, the plugin, the simulator and the tools used from there alone, with nothing
loaded from the build folder or the source tree."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")).resolve()
VERSION = re.search(r"project\(QuorvelConnector VERSION ([0-9.]+)",
                    (ROOT / "CMakeLists.txt").read_text()).group(1)

# Runs in the moved prefix: a short session against the installed simulator, then reports which
# files the process mapped.
SESSION = textwrap.dedent("""
    import pathlib, subprocess, sys, time
    prefix = pathlib.Path(sys.argv[1])
    import _quorvel_connector_lib as lib
    import embedded_stage as stage
    print("version", lib.__version__)
    simulator = subprocess.Popen([str(prefix / "bin" / "quorvel-simulator"), "--port", "0",
                                  "--password", "secret"], stdout=subprocess.PIPE, text=True)
    try:
        port = int(simulator.stdout.readline().strip().rpartition(":")[2])
        iface = lib.acquire_bound_interface()
        print("scene", iface.prepare("127.0.0.1", port, "secret"))
        stage_id = stage.create_stage()
        stage.define_prim(stage_id, "/World", "Xform")
        stage.define_prim(stage_id, "/cube", "Cube")
        stage.define_prim(stage_id, "/circle", "Sphere")
        iface.start(stage_id)
        drawn = False
        deadline = time.monotonic() + 30
        while not drawn and time.monotonic() < deadline:
            iface.draw_frame()
            # A pool prim in use: active, referencing inside the stage (prototypes reference
            # the population's asset file).
            drawn = any(stage.is_active(stage_id, path) and stage.references(stage_id, path)
                        and stage.references(stage_id, path)[0][0] == ""
                        for path in stage.prim_paths(stage_id)
                        if path.rpartition("/")[0] == "/World/QV_Session")
            time.sleep(1 / 60)
        print("drawn", drawn)
        iface.stop()
        print("root after stop", "/World/QV_Session" in stage.prim_paths(stage_id))
        lib.release_bound_interface(iface)
    finally:
        simulator.terminate()
        simulator.wait(timeout=30)
    for line in open("/proc/self/maps"):
        if ".so" in line:
            print("mapped", line.split()[-1])
""")


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """The build installed into one folder, then moved to another: only relative run paths
    survive the move."""
    base = tmp_path_factory.mktemp("install")
    installed = base / "first"
    done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(installed)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    moved = base / "moved"
    shutil.move(str(installed), str(moved))
    return moved


def clean_env(prefix):
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "LD_LIBRARY_PATH", "QV_BUILD_DIR")}
    env["PYTHONPATH"] = str(prefix / "lib")
    return env


def test_layout(prefix):
    lib = prefix / "lib"
    for name in ("libcarb.so", "libomni.fabric.plugin.so", "libquorvel_usdrt.so",
                 "libquorvel.connector.plugin.so", "_quorvel_connector_lib.pyi"):
        assert (lib / name).is_file(), name
    assert list(lib.glob("_quorvel_connector_lib.*.so")) and list(lib.glob("embedded_stage.*.so"))
    for name in ("quorvel-capture", "quorvel-bake", "quorvel-simulator"):
        assert os.access(prefix / "bin" / name, os.X_OK), name
    assert (prefix / "share" / "quorvel" / "simulator" / "models" / "plant.json").is_file()


def test_no_run_path_leads_back_to_the_build_or_the_sources(prefix):
    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("readelf is not installed")
    binaries = list((prefix / "lib").glob("*.so")) + [prefix / "bin" / "quorvel-capture",
                                                      prefix / "bin" / "quorvel-bake"]
    for binary in binaries:
        dynamic = subprocess.run([readelf, "-d", str(binary)], capture_output=True, text=True,
                                 check=True, timeout=60).stdout
        for paths in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[(.*)\]",
                                dynamic):
            for path in paths.split(":"):
                assert path.startswith("$ORIGIN") or not path.startswith(str(ROOT)), \
                    f"{binary.name}: {path}"
                assert not path.startswith(str(BUILD)), f"{binary.name}: {path}"


def test_a_session_runs_from_the_prefix_alone(prefix, tmp_path):
    done = subprocess.run([sys.executable, "-c", SESSION, str(prefix)], env=clean_env(prefix),
                          capture_output=True, text=True, timeout=180, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert f"version {VERSION}" in lines
    assert "scene " in "\n".join(lines) and "scene " not in lines, done.stdout
    assert "drawn True" in lines, done.stdout
    assert "root after stop False" in lines, done.stdout
    mapped = [line.split(" ", 1)[1] for line in lines if line.startswith("mapped ")]
    ours = [path for path in mapped if re.search(r"carb|quorvel|fabric|embedded_stage", path)]
    assert any(path.endswith("libquorvel.connector.plugin.so") for path in ours), mapped
    for path in ours:
        assert path.startswith(str(prefix)), path
    for path in mapped:
        assert not path.startswith(str(BUILD)) and not path.startswith(str(ROOT)), path


def test_tools_run_from_the_prefix(prefix, tmp_path):
    env = clean_env(prefix)
    bin_dir = prefix / "bin"
    for tool in ("quorvel-capture", "quorvel-bake"):
        done = subprocess.run([str(bin_dir / tool), "--version"], env=env, capture_output=True,
                              text=True, timeout=60)
        assert (done.returncode, done.stdout) == (0, f"{tool} {VERSION}\n"), done.stderr
    done = subprocess.run([str(bin_dir / "quorvel-simulator"), "--help"], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and "usage:" in done.stdout, done.stderr

    # A capture of the installed simulator, baked: the bake loads the framework's Fabric plugin.
    simulator = subprocess.Popen([str(bin_dir / "quorvel-simulator"), "--port", "0", "--password",
                                  "secret"], stdout=subprocess.PIPE, text=True, env=env)
    try:
        port = simulator.stdout.readline().strip().rpartition(":")[2]
        capture = tmp_path / "c.jsonl"
        done = subprocess.run([str(bin_dir / "quorvel-capture"), "--host", "127.0.0.1", "--port",
                               port, "--seconds", "1", "--out", str(capture)],
                              env=dict(env, QV_PASSWORD="secret"), capture_output=True, text=True,
                              timeout=120, cwd=tmp_path)
        assert done.returncode == 0 and capture.is_file(), done.stdout + done.stderr
    finally:
        simulator.terminate()
        simulator.wait(timeout=30)
    baked = tmp_path / "c.usda"
    done = subprocess.run([str(bin_dir / "quorvel-bake"), str(capture), str(baked)], env=env,
                          capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert done.returncode == 0 and baked.read_text().startswith("#usda"), done.stdout + done.stderr
