/*
 * Guards the file a tool writes. check() validates the folder, a clash with the input, a leftover
 * partial file and the target, all before work starts. create() makes NAME.partial exclusively,
 * the caller takes its descriptor through release(), and commit() checks the target again before
 * renaming. _created records that this object owns a partial file on disk. discard() and the
 * destructor remove that file, while keep() or a successful commit clear the flag so nothing
 * removes it.
 */
#include "OutputFile.h"

#include "CaptureFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace QuorvelOmniverseConnector {

namespace {

// For example, "out.gz" gives ".", "/x" gives "/" and "a/b/c" gives "a/b".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFile::OutputFile(std::string path, bool force)
    : _path(std::move(path)), _partial(_path + CaptureFormat::kPartialSuffix), _force(force) {}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::fail(const std::string& what) {
    _error = what;
    return false;
}

bool OutputFile::check(const std::string& inputPath) {
    if (_path.empty()) {
        return fail("the output file name is empty");
    }
    // This is checked before folderOf(), which would turn "dir/" into the folder "dir".
    if (_path.back() == '/') {
        return fail("the output " + _path + " names a folder, not a file");
    }
    const std::string folder = folderOf(_path);
    struct stat folderStat {};
    if (stat(folder.c_str(), &folderStat) != 0) {
        return fail("the output folder " + folder + " does not exist");
    }
    if (!S_ISDIR(folderStat.st_mode)) {
        return fail("the output folder " + folder + " is not a folder");
    }
    // Creating and renaming an entry needs write and search permission on the folder.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return fail("the output folder " + folder + " is not writable: " + std::strerror(errno));
    }
    struct stat input {};
    struct stat output {};
    // Device and inode are compared, so the same file reached through another name or a link is
    // caught. A target that does not exist yet passes.
    if (!inputPath.empty() && stat(inputPath.c_str(), &input) == 0 &&
        stat(_path.c_str(), &output) == 0 && input.st_dev == output.st_dev &&
        input.st_ino == output.st_ino) {
        return fail("the output " + _path + " is the input " + inputPath +
                    ": it would be destroyed");
    }
    struct stat partial {};
    // lstat is used so that even a dangling link at the partial name counts. Any entry there fails
    // before the target is looked at.
    if (lstat(_partial.c_str(), &partial) == 0) {
        return partialExists();
    }
    return checkTarget();
}

bool OutputFile::checkTarget() {
    struct stat target {};
    if (lstat(_path.c_str(), &target) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        return fail("cannot check " + _path + ": " + std::strerror(errno));
    }
    // lstat does not follow links, so a symbolic link at the path is refused even when it points
    // to a regular file.
    if (!S_ISREG(target.st_mode)) {
        return fail(_path + " exists and is not a regular file (" +
                    (S_ISLNK(target.st_mode)   ? "a symbolic link"
                     : S_ISDIR(target.st_mode) ? "a folder"
                                               : "a device, pipe or socket") +
                    "): it is not replaced");
    }
    if (!_force) {
        return fail(_path + " exists: pass --force to replace it");
    }
    return true;
}

bool OutputFile::partialExists() {
    return fail(_partial + " exists (left by a run that was killed, or another run writing " +
                "the same file): remove it first");
}

bool OutputFile::create() {
    if (_created) {
        return fail(_partial + " is already created");
    }
    // With O_CREAT, O_EXCL fails on any existing name, links included. O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd =
        ::open(_partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {
            return partialExists();
        }
        return fail("cannot create " + _partial + ": " + std::strerror(errno));
    }
    _fd = fd;
    _created = true;
    return true;
}

int OutputFile::release() {
    // The caller receives the descriptor and -1 is left behind, so this object never closes it; a
    // second call returns -1.
    return std::exchange(_fd, -1);
}

bool OutputFile::commit() {
    if (!_created) {
        return fail(_partial + " was not created");
    }
    if (_fd >= 0) {
        ::close(release());
    }
    // The target may have changed while the tool ran.
    if (!checkTarget()) {
        return false;
    }
    // The partial file sits in the same folder, so rename replaces the target in one step.
    if (std::rename(_partial.c_str(), _path.c_str()) != 0) {
        return fail("cannot rename " + _partial + " to " + _path + ": " + std::strerror(errno));
    }
    // The partial name is gone after the rename, so clearing the flag stops discard() from
    // unlinking anything.
    _created = false;
    return true;
}

void OutputFile::discard() {
    if (_fd >= 0) {
        ::close(release());
    }
    // Only a file this object created is removed; when create() meets an existing partial file,
    // _created stays false, so that file is left alone.
    if (_created) {
        ::unlink(_partial.c_str());
        _created = false;
    }
}

}  // namespace QuorvelOmniverseConnector
