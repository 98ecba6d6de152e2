// The test controls of the scanner stand-in, read from the "fake" directory of the scanner
// home: a record of every call (calls.log) and per-call overrides of its behaviour.
//
// Override files are looked up as "<tool>-<mode>.<kind>" first, then "<tool>.<kind>":
//   .exit      exit with this code (after the argument check, before any work)
//   .sleep     sleep this many seconds first (fractions allowed)
//   .signal    end by this signal
//   .nooutput  succeed without writing the output file
//   .extra     text added to the scan document (so a test can make a scan "changed")
// Without a "fake" directory the stand-in writes no log and honours no override.
#pragma once

#include <string>

namespace fenn {

class FakeControls {
  public:
    // `home` is the scanner home; `tool` the program name ("fennhw"); `mode` the kind of
    // run ("hw", "fullhw", "local", "remote", "setup", "snapshot", "report", "reset", "user").
    FakeControls(std::string home, std::string tool, std::string mode);

    // Whether <home>/fake exists.
    bool present() const { return present_; }
    std::string fakeDir() const { return fakeDir_; }

    // Appends "<epoch seconds> TAB <tool> TAB <cwd> TAB <LD_LIBRARY_PATH> [TAB <arg>]..." to
    // calls.log as one write, so concurrent calls never mix their lines.
    void logCall(int argc, char** argv) const;
    // Appends "BADARGS TAB <tool> TAB <reason>" to calls.log.
    void logBadArgs(const std::string& reason) const;

    // The path of the override file of this kind, or "" when there is none.
    std::string overrideFile(const char* kind) const;
    // The content of the override file of this kind, trimmed; false when there is none.
    bool overrideText(const char* kind, std::string& text) const;

  private:
    void append(const std::string& line) const;

    std::string fakeDir_;
    std::string tool_;
    std::string mode_;
    bool present_ = false;
};

} // namespace fenn
