// Running the built wavebasis program the way a user does: in a directory of
// its own, with the files the test puts there.
#pragma once

#include <string>
#include <vector>

// A fresh temporary directory, removed with everything in it at scope exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;      // bytes as stored
  std::string ReadText(const std::string& name) const;  // a text file the tool wrote (ToolText)
  std::vector<std::string> Names() const;  // sorted

 private:
  std::string path_;
};

// A file system of its own, `bytes` large, mounted over a TempDir's folder
// for this process and its children alone (a mount namespace of their own):
// a full disk without filling the machine's. Needs the right to mount
// (root); unmounted at scope exit, before the TempDir goes.
class SmallDisk {
 public:
  SmallDisk(const TempDir& dir, long bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  void Fill(const std::string& name) const;  // a file of that name takes what is left

 private:
  std::string path_;
  bool mounted_ = false;
};

struct ToolResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string err;  // standard error
  std::string out;  // standard output
};

struct ToolLimits {
  long fileSizeBytes = -1;      // RLIMIT_FSIZE when >= 0
  long addressSpaceBytes = -1;  // RLIMIT_AS when >= 0
  long stackBytes = -1;         // RLIMIT_STACK when >= 0
  long processes = -1;          // RLIMIT_NPROC when >= 0 (not for root)
  int user = -1;                // runs as this user and group id when >= 0 (needs root)
  int cpus = -1;                // held to this many of the CPUs it may use when >= 1
};

// How the tool is started beyond its limits: its arguments (it is meant to
// have none), and whether its standard error is a terminal (a
// pseudo-terminal that the test reads) instead of a pipe.
struct ToolStart {
  std::vector<std::string> args;
  bool errOnTerminal = false;
  enum class Out { kPipe, kFull, kClosed } out = Out::kPipe;  // standard output: read, /dev/full, none
  int columns = 0;            // the terminal's width, when >= 1
  int signalAtProgress = 0;   // sent once the progress line shows, when >= 1
};

// Runs the tool in `dir`. The program is WAVEBASIS_EXE from the environment,
// else the one this build made; WAVEBASIS_RUNNER, when set, is a command that
// runs it (for instance an emulator), split at spaces. Its output is ToolText.
ToolResult RunTool(const TempDir& dir, const ToolLimits& limits = {}, const ToolStart& start = {});

// Runs WAVEBASIS_REFERENCE_EXE (another build of the tool, run natively) in
// `dir`; false when no reference is set.
bool RunReference(const TempDir& dir, ToolResult& result);

// Text as the tool wrote it, with the line ends of the build under test
// mapped to "\n". With WAVEBASIS_LINE_END=crlf (a Windows build) every line
// end must be CR LF: a bare LF or CR is kept, marked, so comparisons fail.
std::string ToolText(const std::string& text);

// Little-endian 16-bit fields, the shape file's only kind of value.
std::string Le16(std::initializer_list<long> values);
std::string ShapeFile(long n, long m, const std::vector<long>& samples);
