"""The Python face of the connector module: names, signatures, docstrings, argument checks, and
acquiring the interface through the plugin framework."""

import ast
import gc
import inspect
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import textwrap

import pytest

import _quorvel_connector_lib as lib

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build"))
LIB_DIR = BUILD / "lib"
PLUGIN = LIB_DIR / "libquorvel.connector.plugin.so"
IFACE_NAME = "quorvel::connector::IQuorvelConnectorInterface"
CLASS = "_quorvel_connector_lib.IQuorvelConnectorInterface"


def run_fresh(code):
    """Runs code in a new interpreter with the module importable; returns its standard output.
    Used wherever a test needs a plugin that no other test has touched yet."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(LIB_DIR), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"exit code {done.returncode}: {done.stderr}"
    return done.stdout


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_module_docstring_and_public_names():
    assert lib.__doc__ == "pybind11 quorvel.connector bindings"
    public = {name for name in dir(lib) if not name.startswith("_")}
    assert public == {"IQuorvelConnectorInterface", "acquire_bound_interface",
                      "release_bound_interface"}


@pytest.mark.parametrize("name, signature, text, args", [
    ("draw_frame", f"draw_frame(self: {CLASS}) -> bool", "Draw Frame", []),
    ("prepare", f"prepare(self: {CLASS}, host: str, port: int, password: str) -> str",
     "Prepare connector", ["host", "port", "password"]),
    ("start", f"start(self: {CLASS}, stage_id: int) -> None", "Start session", ["stage_id"]),
    ("stop", f"stop(self: {CLASS}) -> None", "Stop session", []),
])
def test_method_signature_and_docstring(name, signature, text, args):
    doc = getattr(lib.IQuorvelConnectorInterface, name).__doc__
    first_line, _, rest = doc.partition("\n")
    assert first_line == signature
    # The docstring proper: a line break and 13 blanks before its summary line, a line break and
    # 12 blanks at its end; between them what the call does, takes, returns and raises.
    assert rest.startswith("\n\n" + " " * 13 + text + "\n\n"), rest
    assert rest.endswith("\n" + " " * 12 + "\n"), rest
    body = inspect.cleandoc(rest)
    assert body.splitlines()[0] == text
    assert "Returns:" in body and "Raises:" in body
    if args:
        listed = body.partition("Args:")[2].partition("Returns:")[0]
        assert [line.split()[0] for line in listed.splitlines()
                if line.startswith("    ") and not line.startswith("     ")] == args


@pytest.mark.parametrize("function, signature", [
    (lib.acquire_bound_interface,
     f"acquire_bound_interface(plugin_name: str = None, library_path: str = None) -> {CLASS}\n"),
    (lib.release_bound_interface, f"release_bound_interface(interface: {CLASS}) -> None\n"),
])
def test_functions_carry_their_signature_and_say_what_they_do(function, signature):
    assert function.__doc__.startswith(signature + "\n")
    assert "Returns:" in function.__doc__


def test_version_is_the_projects():
    project = re.search(r"project\(QuorvelConnector VERSION ([0-9.]+)",
                        (ROOT / "CMakeLists.txt").read_text())
    assert lib.__version__ == project.group(1)


def test_type_stub_beside_the_module_names_what_the_module_has():
    """The stub's classes, functions and argument names are the module's own, so an editor's
    completion and a type checker see what the module takes."""
    stub = pathlib.Path(lib.__file__).with_name("_quorvel_connector_lib.pyi")
    tree = ast.parse(stub.read_text())

    def arguments(node):
        return [a.arg for a in node.args.args if a.arg != "self"]

    functions = {n.name: arguments(n) for n in tree.body if isinstance(n, ast.FunctionDef)}
    assert functions == {"acquire_bound_interface": ["plugin_name", "library_path"],
                         "release_bound_interface": ["interface"]}
    (cls,) = [n for n in tree.body if isinstance(n, ast.ClassDef)]
    assert cls.name == "IQuorvelConnectorInterface"
    methods = {n.name: (arguments(n), ast.get_docstring(n).splitlines()[0])
               for n in cls.body if isinstance(n, ast.FunctionDef)}
    for name, (args, summary) in methods.items():
        doc = inspect.cleandoc(getattr(lib.IQuorvelConnectorInterface, name).__doc__
                               .partition("\n")[2])
        assert summary == doc.splitlines()[0]
        assert args == [a for a in ("host", "port", "password", "stage_id") if f"{a}:" in
                        getattr(lib.IQuorvelConnectorInterface, name).__doc__.splitlines()[0]]
    assert sorted(methods) == ["draw_frame", "prepare", "start", "stop"]


def test_class_cannot_be_created_from_python():
    assert lib.IQuorvelConnectorInterface.__doc__ is None
    with pytest.raises(TypeError, match="No constructor defined"):
        lib.IQuorvelConnectorInterface()


@pytest.mark.parametrize("kwargs, message", [
    ({"plugin_name": "no.such.plugin"},
     f"Failed to acquire interface: {IFACE_NAME} (pluginName: no.such.plugin)"),
    ({"library_path": "/nonexistent/libquorvel.connector.plugin.so"},
     f"Failed to acquire interface: {IFACE_NAME} from: "
     "/nonexistent/libquorvel.connector.plugin.so)"),
    # A library that exists but is no plugin.
    ({"library_path": str(LIB_DIR / "libcarb.so")},
     f"Failed to acquire interface: {IFACE_NAME} from: {LIB_DIR / 'libcarb.so'})"),
    # The library path wins over the plugin name.
    ({"plugin_name": "quorvel.connector.plugin", "library_path": "/nonexistent/x.so"},
     f"Failed to acquire interface: {IFACE_NAME} from: /nonexistent/x.so)"),
])
def test_failed_acquisition_raises_runtime_error_with_exact_text(kwargs, message):
    with pytest.raises(RuntimeError) as raised:
        lib.acquire_bound_interface(**kwargs)
    assert str(raised.value) == message


def test_no_plugin_anywhere_names_nullptr(tmp_path):
    # A framework folder without the plugin: the default search (the folder of libcarb.so)
    # finds nothing. LD_LIBRARY_PATH comes before the module's run path, so the copy is used.
    for name in os.listdir(LIB_DIR):
        if name.startswith("_quorvel_connector_lib") or name == "libcarb.so":
            shutil.copy(LIB_DIR / name, tmp_path / name)
    env = dict(os.environ, PYTHONPATH=str(tmp_path), LD_LIBRARY_PATH=str(tmp_path))
    code = textwrap.dedent("""
        import _quorvel_connector_lib as lib
        maps = open("/proc/self/maps").read()
        print(all(line.split()[-1].startswith(%r) for line in maps.splitlines()
                  if line.endswith("/libcarb.so")))
        try:
            lib.acquire_bound_interface()
        except RuntimeError as e:
            print(e)
    """ % str(tmp_path))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ("True\n"
                           f"Failed to acquire interface: {IFACE_NAME} (pluginName: nullptr)\n")


def test_acquiring_the_interface_writes_ctx_to_the_framework_log():
    # The framework's log writes warnings to standard error; the plugin logs through it as its
    # own client, so "CTX" arrives once, from the plugin, while the module acquires.
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(LIB_DIR), env.get("PYTHONPATH")]))
    code = textwrap.dedent("""
        import sys
        import _quorvel_connector_lib as lib
        print("acquiring", file=sys.stderr, flush=True)
        lib.release_bound_interface(lib.acquire_bound_interface())
        print("acquired", file=sys.stderr, flush=True)
    """)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stderr.splitlines()
    assert "[Error]" not in done.stderr
    between = lines[lines.index("acquiring") + 1:lines.index("acquired")]
    assert between == ["[Warning] [quorvel.connector.plugin] CTX"]


def test_every_acquisition_gives_the_same_wrapper():
    out = run_fresh(f"""
        import gc
        import _quorvel_connector_lib as lib
        first = lib.acquire_bound_interface()
        same = [lib.acquire_bound_interface(),
                lib.acquire_bound_interface("quorvel.connector.plugin"),
                lib.acquire_bound_interface(plugin_name="quorvel.connector.plugin"),
                lib.acquire_bound_interface(library_path={str(PLUGIN)!r})]
        print(all(other is first for other in same))
        print(lib.release_bound_interface(first))
        # Dropping every wrapper leaves the object alive: it belongs to the plugin.
        del first, same
        gc.collect()
        print(lib.acquire_bound_interface().draw_frame())
    """)
    assert out == "True\nNone\nFalse\n"


# Exit-time code that still holds a wrapper after the module has left the framework (which
# unloads the plugin and frees the interface object): every use raises instead of reaching freed
# memory, and the process exits 0.
USE_AT_EXIT = """
    def use(iface, lib):
        calls = [("draw_frame", iface.draw_frame),
                 ("prepare", lambda: iface.prepare("127.0.0.1", 1, "pw")),
                 ("start", lambda: iface.start(1)),
                 ("stop", iface.stop),
                 ("acquire_bound_interface", lib.acquire_bound_interface)]
        for name, call in calls:
            try:
                call()
                print(name, "returned")
            except RuntimeError as error:
                print(name, "RuntimeError", "left the plugin framework" in str(error))
        print("release_bound_interface", lib.release_bound_interface(iface), flush=True)
"""

EXIT_TIME_HOLDERS = {
    "atexit handler registered before the import": """
        import atexit
        held = {}
        atexit.register(lambda: use(held["iface"], held["lib"]))
        import _quorvel_connector_lib as lib
        held["iface"], held["lib"] = lib.acquire_bound_interface(), lib
    """,
    "__del__ run while the interpreter finalises": """
        import _quorvel_connector_lib as lib
        class Holder:
            def __del__(self):
                self.use(self.iface, self.lib)
        holder = Holder()
        holder.iface, holder.lib, holder.use = lib.acquire_bound_interface(), lib, use
        holder.cycle = holder  # only the collection during finalisation reaches it
    """,
}


@pytest.mark.parametrize("holder", EXIT_TIME_HOLDERS.values(), ids=EXIT_TIME_HOLDERS.keys())
def test_wrapper_used_after_the_module_left_the_framework_raises(holder):
    out = run_fresh(textwrap.dedent(USE_AT_EXIT) + textwrap.dedent(holder))
    assert out == ("draw_frame RuntimeError True\n"
                   "prepare RuntimeError True\n"
                   "start RuntimeError True\n"
                   "stop RuntimeError True\n"
                   "acquire_bound_interface RuntimeError True\n"
                   "release_bound_interface None\n")


def test_wrapper_is_usable_only_while_an_acquisition_is_held():
    out = run_fresh("""
        import _quorvel_connector_lib as lib
        iface = lib.acquire_bound_interface()
        lib.acquire_bound_interface()
        lib.release_bound_interface(iface)
        print(iface.draw_frame())  # the second acquisition still holds it
        lib.release_bound_interface(iface)
        for call in (iface.draw_frame, lambda: iface.prepare("127.0.0.1", 1, "pw"),
                     lambda: iface.start(1), iface.stop):
            try:
                call()
                print("returned")
            except RuntimeError as error:
                print("released" in str(error))
        print(lib.acquire_bound_interface() is iface, iface.draw_frame())
    """)
    assert out == "False\nTrue\nTrue\nTrue\nTrue\nTrue False\n"


def test_before_prepare_draw_frame_is_false_and_start_stop_do_nothing():
    out = run_fresh("""
        import _quorvel_connector_lib as lib
        iface = lib.acquire_bound_interface()
        print(iface.draw_frame())
        iface.start(1)
        iface.stop()
        print(iface.draw_frame())
    """)
    assert out == "False\nFalse\n"


def test_prepare_takes_keywords_and_reports_an_unreachable_simulator_as_empty():
    out = run_fresh(f"""
        import _quorvel_connector_lib as lib
        iface = lib.acquire_bound_interface()
        print(repr(iface.prepare(host="127.0.0.1", port={closed_port()}, password="pw")))
        # Byte strings are taken byte for byte.
        print(repr(iface.prepare(b"127.0.0.1", {closed_port()}, bytearray(b"pw"))))
        print(iface.draw_frame())
    """)
    # The connector's own diagnostic lines share standard output; they start with "[".
    results = [line for line in out.splitlines() if not line.startswith("[")]
    assert results == ["''", "''", "False"]


@pytest.fixture(scope="module")
def iface():
    return lib.acquire_bound_interface()


@pytest.mark.parametrize("call", [
    lambda i: i.prepare("127.0.0.1", 1.5, "pw"),
    lambda i: i.prepare("127.0.0.1", "4566", "pw"),
    lambda i: i.prepare("127.0.0.1", 2 ** 31, "pw"),
    lambda i: i.prepare("127.0.0.1", 1, None),
    lambda i: i.prepare(hostname="127.0.0.1", port=1, password="pw"),
    lambda i: i.start(1.5),
    lambda i: i.start(-1),
    lambda i: i.start(2 ** 64),
    lambda i: i.start(stageId=1),
    lambda i: i.draw_frame(1),
], ids=["float port", "text port", "port beyond int32", "no password", "wrong keyword",
        "float stage id", "negative stage id", "stage id beyond uint64", "wrong stage id keyword",
        "extra argument"])
def test_arguments_that_do_not_convert_raise_type_error(iface, call):
    # The check happens before the plugin is called, so the shared object is not touched.
    with pytest.raises(TypeError):
        call(iface)


def test_module_reaches_the_plugin_only_through_the_framework():
    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("readelf is not installed")
    dynamic = subprocess.run([readelf, "-d", lib.__file__], capture_output=True, text=True,
                             check=True, timeout=60).stdout
    needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
    assert any("[libcarb.so]" in line for line in needed)
    assert not any("quorvel.connector.plugin" in line for line in needed)
