// A bridge run in a sandbox: the program folder, temporary folder and notes are the
// test's own, and the image tool is whatever the test puts beside the program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "convert/image_tool_bridge.h"
#include "platform/sys/file_status.h"
#include "platform/testing/temp_dir.h"
#include "runtime/info_notes.h"
#include "runtime/temp_stages.h"
#include "runtime/web_unit.h"
#include "util/program_folder.h"

namespace tolvrek {

struct NoteRecorder : IInfoNoteSink {
    void ForTarget(StringView note, StringView target) override {
        for_target.push_back(String(note) + u" | " + String(target));
    }
    void ToFile(StringView note, StringView file) override {
        to_file.push_back(String(note) + u" | " + String(file));
    }
    std::vector<String> for_target;
    std::vector<String> to_file;
};

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProgramFolderOverride(prog.upath() + u"/");
        StartWebUnit();
        StartTempStageSweep();
        SetInfoNoteSink(&notes);
    }
    void TearDown() override {
        SetInfoNoteSink(nullptr);
        StopTempStageSweep();
        StopWebUnit();
        SetProgramFolderOverride(u"");
        SetMagickRunLimit(0);
    }

    // An executable script beside the program.
    String Tool(const std::string& name, const std::string& script) {
        const std::string path = prog.file(name);
        testing::WriteFile(path, script);
        chmod(path.c_str(), 0755);
        return FromOsPath(path);
    }

    // The fake magick: records its stage folder and arguments, sets $out to the last
    // argument without a "JPEG:" prefix, then runs body.
    String FakeMagick(const std::string& body) {
        // One write per call, so that concurrent calls do not interleave their lines.
        return Tool("magick",
                    "#!/bin/sh\nrec=\"CALL\nENV=$MAGICK_TMPDIR\"\n"
                    "for a in \"$@\"; do rec=\"$rec\nARG=$a\"; done\n"
                    "printf '%s\\n' \"$rec\" >> '" +
                        work.file("calls.log") +
                        "'\nfor last; do :; done\nout=\"${last#JPEG:}\"\n" + body + "\n");
    }

    struct Call {
        std::string env;
        std::vector<std::string> args;
    };
    std::vector<Call> Calls() const {
        std::vector<Call> calls;
        std::ifstream in(work.file("calls.log"));
        std::string line;
        while (std::getline(in, line)) {
            if (line == "CALL")
                calls.emplace_back();
            else if (!calls.empty() && line.rfind("ENV=", 0) == 0)
                calls.back().env = line.substr(4);
            else if (!calls.empty() && line.rfind("ARG=", 0) == 0)
                calls.back().args.push_back(line.substr(4));
        }
        return calls;
    }
    std::vector<Call> Conversions() const {
        std::vector<Call> out;
        for (const Call& c : Calls())
            if (c.args.empty() || c.args[0] != "-size") out.push_back(c);
        return out;
    }
    std::size_t Probes() const { return Calls().size() - Conversions().size(); }

    String Source(const std::string& name, const std::string& bytes = "source bytes") {
        testing::WriteFile(work.file(name), bytes);
        return work.ufile(name);
    }

    testing::TempDir prog;
    testing::TempDir temp;
    testing::TempDir work;
    testing::ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
    testing::ScopedEnv no_switch{"QZ_NO_MAGICKTEMPDIR", nullptr};
    NoteRecorder notes;
};

}  // namespace tolvrek
