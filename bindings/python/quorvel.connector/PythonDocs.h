// The Python module's docstrings: what each call does, its arguments, what it returns and what
// it raises. Constants only, read when the module is defined; the first line of each method's text
// is the summary Python tools show, and the type stub _quorvel_connector_lib.pyi repeats them.
#pragma once

namespace quorvel {
namespace connector {
namespace docs {

// A method's text starts with a line break and 13 blanks and ends with a line break and 12
// blanks, as the application's extension has always seen them; inspect.cleandoc strips both.
constexpr const char* kDrawFrame = R"(
             Draw Frame

             Runs one drawing step of the running session. On every second call, at most
             once per frame period (30 ms), it applies the oldest frame received from the
             simulator to the stage, then forwards the commands set on /World (qv:state,
             qv:speed) to the simulator and resets them to 0. Call it once per application
             update, from the thread that owns the stage; other Python threads run while it
             works.

             Returns:
                 bool: True while the simulator answers frame requests; False while it does
                 not, and while no session runs (before start, after stop, or after a start
                 that failed).

             Raises:
                 ValueError, IndexError: a value in the frame is not a text of its
                 attribute's type (the frame stays applied in part, and the session asks
                 for a full frame to put the stage back in step).
                 RuntimeError: the interface was released, or the interpreter is exiting.
            )";

// The text follows the same layout as kDrawFrame, a leading line break with 13 blanks and a
// closing line break with 12 blanks, so inspect.cleandoc yields "Prepare connector" as the
// summary. It documents the port range 1..65535 and an empty-string return on connection failure.
// A malformed scene-parameters document is documented to raise instead of returning "".
constexpr const char* kPrepare = R"(
             Prepare connector

             Connects to a simulator: stops any session of this interface, sends the
             password, then fetches the scene parameters (the populations and their prim
             pools). It waits on the network within a total time limit (15 s by default);
             other Python threads run meanwhile.

             Args:
                 host (str): the simulator's host name or address.
                 port (int): its HTTPS port, 1..65535 (any other number is refused).
                 password (str): the simulator's password, sent once.

             Returns:
                 str: the scene path the simulator names, or "" when the connection failed
                 (unreachable, refused password, a port out of range, out of time); a log
                 line on standard output says why.

             Raises:
                 ValueError, IndexError, RuntimeError: the scene-parameters document is
                 malformed (its text says what is wrong).
                 RuntimeError: the interface was released, or the interpreter is exiting.
            )";

// Uses the kDrawFrame layout as well. It documents that start stops a running session first,
// empties /World/QV_Session and leaves applying frames to draw_frame. A failed start logs a line
// and returns None rather than raising, and the text points to draw_frame returning False as the
// sign of that failure.
constexpr const char* kStart = R"(
             Start session

             Starts the prepared session on a stage (after stopping one that runs): empties
             the session root /World/QV_Session, makes a prim pool per population under it
             and starts fetching frames on a thread of its own. Frames reach the stage only
             through draw_frame.

             Args:
                 stage_id (int): the id of the stage in the process's USD stage cache.

             Returns:
                 None. Nothing starts when prepare has not succeeded or no stage has that
                 id: a log line says so, and draw_frame returns False.

             Raises:
                 RuntimeError: the interface was released, or the interpreter is exiting.
            )";

// Uses the kDrawFrame layout. It documents stop as harmless with no session and as leaving the
// interface ready for prepare and start again. Besides /World/QV_Session, it also covers prims the
// session made outside that root.
constexpr const char* kStop = R"(
             Stop session

             Stops the fetch thread and removes the session root /World/QV_Session and every
             prim the session made outside it. Harmless when no session runs; prepare and
             start may follow.

             Returns:
                 None.

             Raises:
                 RuntimeError: the interface was released, or the interpreter is exiting.
            )";

// Unlike the method texts, this one starts its summary on the first line with no leading break or
// indentation, so Python shows it as is. Each acquisition is documented as needing its own
// release_bound_interface. The RuntimeError text quoted here begins with the same words as the
// message acquireBoundInterface throws.
constexpr const char* kAcquire = R"(Acquires the connector's interface through the plugin framework.

With library_path, from that plugin library; otherwise from the plugin named plugin_name (any
plugin offering it when None), loading the plugins beside this module when none is loaded yet.
Every acquisition is released with release_bound_interface. Call it from the thread that will
drive the session.

Args:
    plugin_name (str | None): the plugin's name, "quorvel.connector.plugin".
    library_path (str | None): a plugin library to load and acquire from.

Returns:
    IQuorvelConnectorInterface: the plugin's one interface object (not owned by Python).

Raises:
    RuntimeError: "Failed to acquire interface: ..." when no plugin offers it.
)";

// Written in the same unindented layout as kAcquire. It documents that a released wrapper raises
// RuntimeError, and that releasing the interface does not stop a session that is still running.
constexpr const char* kRelease = R"(Releases one acquisition of the connector's interface.

The wrapper must not be used once its last acquisition is released: its calls raise
RuntimeError. A running session goes on until stop, or until the plugin is unloaded at
interpreter exit.

Args:
    interface (IQuorvelConnectorInterface): a wrapper from acquire_bound_interface.

Returns:
    None.
)";

}  // namespace docs
}  // namespace connector
}  // namespace quorvel
