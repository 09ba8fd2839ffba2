#pragma once

// One rule for what a command may write: an output (a store and its side
// files, --otlp, --output, standard output) is refused, exit 2 and nothing
// written, when it is by any name one of the command's inputs (a script, a
// store it reads, a catalogue, a trace) or another of its outputs. Files are
// compared by what they are (FileIdentity.h), files not there yet by the
// names they resolve to. Each check is made again on what was opened, so
// that a name whose meaning changed in between (/proc/self/fd/N once the
// store took descriptor N, a side file SQLite made) is caught too; an
// output is emptied only after every check has passed.
//
// The texts given here are shown as they are: the caller makes them
// printable.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/FileIdentity.h"
#include "common/StandardOutput.h"

namespace velmark_host {

// An output file opened by CommandFiles::Open: left as it was until Start.
class OutputFile {
 public:
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Empties the file (a regular file) to be written; false, errno set, when
  // it cannot be.
  bool Start();
  std::ostream& Stream() { return stream_; }
  // Flushes and closes; false, errno set, when anything could not be written.
  bool Close();

 private:
  friend class CommandFiles;
  OutputFile(int descriptor, std::string path, bool created, bool regular);

  int descriptor_;
  std::string path_;
  bool created_;  // by this command: removed when it was never started
  bool regular_;
  bool started_ = false;
  DescriptorBuffer buffer_;
  std::ostream stream_;
};

class CommandFiles {
 public:
  // A fresh group: files of one group (a store's database and its side
  // files) are not held against each other.
  int Group() { return ++groups_; }

  // A file the command reads; `object` names it when an output is refused
  // for being it ("the script s.jsonl").
  void Read(const std::string& path, const std::string& object, int group = 0);
  // Standard input, when the command reads it.
  void ReadStandardInput(const std::string& object);
  // A file the command writes; `subject` names it when it is refused
  // ("--otlp out.jsonl"), `object` when another output is refused for being
  // it.
  void Write(const std::string& path, const std::string& subject, const std::string& object, int group = 0);
  void WriteStandardOutput();
  // A file another program makes and removes while the command runs (a
  // store's journals), read or written through that program: known by its
  // name and attributes, never opened (FactsOfPathUnopened).
  void ReadTransient(const std::string& path, const std::string& object, int group);
  void WriteTransient(const std::string& path, const std::string& subject, const std::string& object, int group);

  // Every output held against every other file as they are now. False, with
  // "velmark-host: SUBJECT is OBJECT; nothing was written" on `err`, for the
  // first that is another.
  bool Apart(std::ostream& err) const;
  // The same for the files of `group` alone, after others opened them (the
  // store, opened by SQLite).
  bool StillApart(int group, std::ostream& err) const;

  // Opens the output `path` (given to Write) without changing it, then
  // checks the opened file against every other. Null with `refused` set
  // (and said on `err`) when it is another, or with `reason` (": " and the
  // system's) when it cannot be opened.
  std::unique_ptr<OutputFile> Open(const std::string& path, std::ostream& err, bool& refused, std::string& reason);

 private:
  struct Entry {
    std::string path;  // empty for a standard stream
    int stream = -1;   // 0, 1: a standard stream
    std::string subject, object;
    bool output = false;
    int group = 0;
    std::optional<FileIdentity> opened;  // the identity of what was opened
    bool transient = false;
  };
  struct Now {
    FileFacts facts;
    std::string name;  // resolved; empty for a standard stream
  };
  Now StateOf(const Entry& entry) const;
  // The entry that `entry` (an output, or held against outputs) is, if any.
  const Entry* Collision(const Entry& entry, const Now& now, bool groupToo) const;
  bool Refuse(const Entry& output, const Entry& other, std::ostream& err) const;

  std::vector<Entry> entries_;
  int groups_ = 0;
  int next_ = 0;  // ungrouped entries get groups of their own
};

}  // namespace velmark_host
