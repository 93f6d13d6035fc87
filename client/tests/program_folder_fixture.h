// A private program folder with its own registry file, where tests place converter
// libraries as the program would find them beside itself.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "client/form_controller.h"
#include "client/tests/fake_form.h"
#include "contract/zentrova_x.h"
#include "platform/testing/temp_dir.h"
#include "registry/class_registry.h"
#include "registry/registry.h"
#include "util/program_folder.h"

namespace tolvrek {

namespace fs = std::filesystem;
using testing::FakeForm;
using testing::ReadFile;

inline const char* const kScripted = SCRIPTED_CONVERTER_PATH;
inline const char* const kFixtures = ACTIVATION_FIXTURE_DIR;

class ProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(program_);
        fs::create_directory(elsewhere_);
        SetProgramFolderOverride(FromOsPath(program_));
        SetRegistryFileForTesting(dir_.ufile("registry.xml"));
    }
    void TearDown() override {
        SetProgramFolderOverride(u"");
        SetRegistryFileForTesting(u"");
    }

    // Copies a library into the program folder under the given name.
    void Place(const std::string& from, const std::string& name) {
        fs::copy_file(from, program_ + "/" + name, fs::copy_options::overwrite_existing);
    }
    // Registers the scripted converter, kept outside the program folder.
    void RegisterScripted() {
        const std::string lib = elsewhere_ + "/Registered.dll";
        fs::copy_file(kScripted, lib, fs::copy_options::overwrite_existing);
        ASSERT_EQ(
            RegisterInprocServer(CLSID_ZentrovaX, u"ZentrovaX", FromOsPath(lib), kZentrovaProgID),
            S_OK);
    }
    std::string Log() const { return ReadFile(log_); }

    tolvrek::testing::TempDir dir_;
    std::string program_ = dir_.file("program");
    std::string elsewhere_ = dir_.file("elsewhere");
    std::string log_ = dir_.file("calls.log");
    tolvrek::testing::ScopedEnv log_env_{"SCRIPTED_CONVERTER_LOG", log_.c_str()};
    tolvrek::testing::ScopedEnv script_env_{"SCRIPTED_CONVERTER", ""};
    FakeForm form_;
    TForm1Controller controller_{form_, form_, form_};
};

}  // namespace tolvrek
