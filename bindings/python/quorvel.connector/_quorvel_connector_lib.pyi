"""pybind11 quorvel.connector bindings"""

from typing import Optional

__version__: str

class IQuorvelConnectorInterface:
    """The connector's interface, from acquire_bound_interface; Python cannot create one."""

    def draw_frame(self) -> bool:
        """Draw Frame

        Runs one drawing step of the running session; True while the simulator answers frame
        requests, False while it does not and while no session runs. Once per application
        update, from the thread that owns the stage.
        """

    def prepare(self, host: str, port: int, password: str) -> str:
        """Prepare connector

        Connects to the simulator at host:port (1..65535) with the password and fetches the
        scene parameters, within a total time limit (15 s by default). Returns the scene path,
        or "" when that failed (a log line says why). Raises ValueError, IndexError or
        RuntimeError on a malformed scene-parameters document.
        """

    def start(self, stage_id: int) -> None:
        """Start session

        Starts the prepared session on the stage with this id in the USD stage cache: empties
        /World/QV_Session, makes the prim pools and starts fetching frames.
        """

    def stop(self) -> None:
        """Stop session

        Stops fetching and removes /World/QV_Session and every prim the session made.
        """

def acquire_bound_interface(plugin_name: Optional[str] = None,
                            library_path: Optional[str] = None) -> IQuorvelConnectorInterface:
    """Acquires the connector's interface through the plugin framework (RuntimeError if no
    plugin offers it)."""

def release_bound_interface(interface: IQuorvelConnectorInterface) -> None:
    """Releases one acquisition of the connector's interface."""
