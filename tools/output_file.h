// output_file.h - the files faxconv writes, made so that an output is
// whole or absent whatever happens: a write that fails, a signal, a name
// someone else prepared.
//
// A regular file (or a new name) is written to a temporary file made
// beside it with exclusive creation (mkstemp: NAME.partXXXXXX, the name
// cut to fit a directory entry), and renamed over it when complete.
// Standard output and an existing node that is not a regular file (a
// FIFO, a device such as /dev/null) are never replaced: the output is
// made in an unnamed temporary file (created in $TMPDIR and unlinked at
// once) and copied to them when complete.
//
// Every named temporary file is in one registry; on SIGINT, SIGTERM,
// SIGHUP or SIGPIPE (after InstallSignalCleanup) they are all removed and
// the signal then ends the process as it would have.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace fax::tools {

// Writes all of data to fd (retrying short writes); false with errno set
// when it could not.
bool WriteAll(int fd, const void* data, size_t size);

// "NAME: WHAT: CAUSE", the cause from an errno value.
std::string FileError(const std::string& name, const std::string& what, int errnoValue);

// The name under which messages show an output ("-" is standard output).
std::string DisplayName(const std::string& path);

class OutputFile {
public:
    // path: the output ("-": standard output). Nothing is made until Open.
    explicit OutputFile(std::string path);
    ~OutputFile();  // removes what is not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary file; false with error (naming the output).
    bool Open(std::string* error);
    // The temporary file, open for reading and writing, seekable.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Ends the writing: a file renamed later is closed here (its close
    // checked), so an output of many pages holds one descriptor at a time.
    bool Close(std::string* error);
    // Puts the output in place: renamed over path, or copied to standard
    // output or the node. false with error, and then nothing is in place
    // (for a copy: nothing more is written).
    bool Commit(std::string* error);
    // Commits all of files, renames under one hold of the registry, so a
    // signal comes before all of them or after all of them.
    static bool CommitAll(const std::vector<std::unique_ptr<OutputFile>>& files,
                          std::string* error);

private:
    bool Rename(std::string* error);
    bool Copy(std::string* error);
    void Discard();

    std::string path_;
    std::string temp_;  // the named temporary file; "" for a copy
    bool copy_ = false;
    bool committed_ = false;
    int fd_ = -1;
};

// Blocks the four signals in the calling thread (call it before any other
// thread starts, so every thread inherits the mask) and starts the thread
// that waits for them and removes the registry's files.
void InstallSignalCleanup();

// What identifies the file an output name will write, for finding two
// names of one file before anything is written: the directory (device and
// inode when it exists, else the name as given) and the last component;
// and for an existing file its own device and inode.
struct OutputIdentity {
    std::string directory;  // "" for standard output
    std::string base;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};
OutputIdentity IdentifyOutput(const std::string& path);

}  // namespace fax::tools
