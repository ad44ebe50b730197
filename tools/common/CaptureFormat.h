// CaptureFormat: the names and version of the capture file format, shared by its writer and reader.
// Constants only; any thread.
#pragma once

namespace QuorvelOmniverseConnector {

// A capture file is JSON Lines, gzip-compressed when its name ends in ".gz":
//   line 1: {"format": "quorvel-capture", "version": 1, "source": "HOST:PORT",
//            "started": "<local date and time>", "sceneParams": <scene-parameters document>}
//   then one line per frame, in the order received:
//            {"t": <seconds since the capture started>, "id": <frame id>,
//             "fullFrame": <bool>, "frame": <frame document>}
// A line is written and flushed whole, so a capture cut short ends in at most one partial line.
struct CaptureFormat {
    static constexpr const char* kName = "quorvel-capture";
    static constexpr int kVersion = 1;
    // Written here while the capture runs, renamed to the final name when it ends.
    static constexpr const char* kPartialSuffix = ".partial";
};

}  // namespace QuorvelOmniverseConnector
