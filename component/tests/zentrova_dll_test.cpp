// The built converter libraries, loaded by path and driven through their exports only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "contract/zentrova_x.h"
#include "platform/com/com.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using CanUnloadFunc = HRESULT (*)();

struct Dll {
    // RTLD_NOW resolves every symbol when the library is loaded, so missing imports fail here. The
    // handle is null on failure, and dlerror then says why.
    explicit Dll(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    // Components stay loaded, as the program keeps them.
    void* handle;
    template <typename F>
    F Get(const char* name) const {
        // dlsym returns null for a missing name, and callers check for that before calling.
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

// The converter is created in two steps: the class factory from DllGetClassObject, then an
// instance from the factory. Any failed step gives nullptr, with no reason.
ComPtr<IZentrovaX> CreateConverter(const Dll& dll) {
    auto get_class_object = dll.Get<DllGetClassObjectFunc>("DllGetClassObject");
    if (!get_class_object) return nullptr;
    ComPtr<IClassFactory> factory;
    if (FAILED(get_class_object(CLSID_ZentrovaX, IID_IClassFactory, factory.PutVoid())))
        return nullptr;
    ComPtr<IZentrovaX> converter;
    if (FAILED(factory->CreateInstance(nullptr, IID_IZentrovaX, converter.PutVoid())))
        return nullptr;
    return converter;
}

String TakeErrorDescription() {
    ComPtr<IErrorInfo> info;
    // "<no error info>" stands for both a failed call and an empty result, so a test expecting a
    // description fails visibly.
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return u"<no error info>";
    Bstr description;
    info->GetDescription(description.out());
    return description.str();
}

TEST(ZentrovaDll, ExportsOnlyTheServerEntriesAndCarriesItsTypeLibrary) {
    Dll dll(ZENTROVA_DLL);
    ASSERT_NE(dll.handle, nullptr) << dlerror();
    for (const char* name :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(dlsym(dll.handle, name), nullptr) << name;
    // An internal C++ function of the component must not be visible from outside the library.
    EXPECT_EQ(dlsym(dll.handle,
                    "_ZN7tolvrek9component14ConvertMessageERKNSt7__cxx1112basic_stringIcSt11char_"
                    "traitsIcESaIcEEES8_St17basic_string_viewIcS6_E"),
              nullptr);

    ComPtr<ITypeLib> lib;
    // The type library is read from the library file itself.
    ASSERT_EQ(LoadTypeLibFromFile(FromOsPath(ZENTROVA_DLL), lib.Put()), S_OK);
    std::set<std::pair<String, TYPEKIND>> types;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfo(i, info.Put()), S_OK);
        Bstr name;
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.out(), nullptr, nullptr, nullptr),
                  S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        // For the two known names, the GUID must also match the one the headers declare.
        if (name.str() == u"ZentrovaX") {
            EXPECT_TRUE(attr->guid == CLSID_ZentrovaX);
        }
        if (name.str() == u"IZentrovaX") {
            EXPECT_TRUE(attr->guid == IID_IZentrovaX);
        }
        types.insert({name.str(), attr->typekind});
        // Each TYPEATTR is handed back once it has been read.
        info->ReleaseTypeAttr(attr);
    }
    // Both the class and its dispatch interface must be present, each exactly once.
    EXPECT_EQ(types.count({u"ZentrovaX", TKIND_COCLASS}), 1u);
    EXPECT_EQ(types.count({u"IZentrovaX", TKIND_DISPATCH}), 1u);
}

TEST(ZentrovaDll, ConvertsThroughTheInterfaceAndKeepsTheErrorText) {
    Dll dll(ZENTROVA_DLL);
    ASSERT_NE(dll.handle, nullptr) << dlerror();
    ComPtr<IZentrovaX> converter = CreateConverter(dll);
    ASSERT_TRUE(converter);
    TempDir dir;

    const Bstr source(FromOsPath(std::string(TOLVREK_SAMPLES_DIR) + "/plain.eml"));
    const Bstr dest(dir.ufile("plain.txt"));
    // Convert's return value reports only the call itself. Whether the conversion worked is found
    // by reading ErrorText.
    ASSERT_EQ(converter->Convert(source.get(), dest.get(), Bstr(u"-c txt").get()), S_OK);
    Bstr error;
    ASSERT_EQ(converter->ErrorText(error.out()), S_OK);
    // An empty ErrorText means the last Convert succeeded.
    EXPECT_EQ(error.str(), u"");
    EXPECT_NE(ReadFile(dir.file("plain.txt")).find("From: Alice Example <alice@example.org>\n"),
              std::string::npos);

    // A failed conversion still returns success; the problem is in ErrorText, every read.
    const Bstr missing(dir.ufile("missing.eml"));
    ASSERT_EQ(converter->Convert(missing.get(), dest.get(), Bstr(u"").get()), S_OK);
    const String expected = u"Source file not found: \"" + dir.ufile("missing.eml") + u"\"";
    // The text is read twice, to check that reading it does not clear it.
    for (int read = 0; read < 2; ++read) {
        ASSERT_EQ(converter->ErrorText(error.out()), S_OK);
        EXPECT_EQ(error.str(), expected);
    }
    // The failed call left the earlier output in place.
    EXPECT_NE(ReadFile(dir.file("plain.txt")).find("Alice"), std::string::npos);

    // An unknown format is refused, and the message lists the formats that are accepted.
    ASSERT_EQ(converter->Convert(source.get(), dest.get(), Bstr(u"-c docx").get()), S_OK);
    ASSERT_EQ(converter->ErrorText(error.out()), S_OK);
    EXPECT_EQ(error.str(),
              u"Unknown output format \"docx\"; supported formats: html, htm, txt, eml, pdf");

    // A host without the HTML-to-PDF service, as this test program is: PDF output is
    // refused and the earlier result stays.
    ASSERT_EQ(converter->Convert(source.get(), dest.get(), Bstr(u"-c pdf").get()), S_OK);
    ASSERT_EQ(converter->ErrorText(error.out()), S_OK);
    EXPECT_EQ(error.str(),
              u"PDF output needs the host program's HTML-to-PDF service, and this program offers "
              u"none");
    // After the refused PDF conversion, the txt output written earlier is still there.
    EXPECT_NE(ReadFile(dir.file("plain.txt")).find("Alice"), std::string::npos);
}

// Damaged sources: the problem comes back through ErrorText and no destination is left.
TEST(ZentrovaDll, DamagedMessagesAreReportedThroughErrorText) {
    Dll dll(ZENTROVA_DLL);
    ASSERT_NE(dll.handle, nullptr) << dlerror();
    ComPtr<IZentrovaX> converter = CreateConverter(dll);
    ASSERT_TRUE(converter);
    TempDir dir;
    const std::string msg =
        ReadFile(std::string(TOLVREK_COMPONENT_CORPUS) + "/msgreader-js__attachAndInline.msg");
    // Only the first two thirds of a real .msg file are kept.
    WriteFile(dir.file("cut.msg"), msg.substr(0, msg.size() * 2 / 3));
    // Binary noise where the header block should be.
    std::string noise = "\x01\x02\xFF\xFE";
    // The noise is the same on every run: (i·131 + 7) mod 256 gives 7, 138, 13, … for i = 0, 1, 2.
    for (int i = 0; i < 2000; ++i)
        noise += static_cast<char>((i * 131 + 7) % 256);
    WriteFile(dir.file("noise.eml"), noise);

    struct Case {
        const char* file;
        const char16_t* params;
        const char16_t* error_start;
    };
    const Case cases[] = {
        {"cut.msg", u"-c html", u"The Outlook message is damaged: the file ends before"},
        {"cut.msg", u"-c txt", u"The Outlook message is damaged: the file ends before"},
        {"noise.eml", u"-c html", u"The source file is not a mail message: "},
        {"noise.eml", u"-c txt", u"The source file is not a mail message: "},
    };
    for (const Case& c : cases) {
        const Bstr source(dir.ufile(c.file));
        const Bstr dest(dir.ufile("out"));
        ASSERT_EQ(converter->Convert(source.get(), dest.get(), Bstr(c.params).get()), S_OK);
        Bstr error;
        ASSERT_EQ(converter->ErrorText(error.out()), S_OK);
        // rfind(prefix, 0) == 0 is a starts-with test.
        EXPECT_EQ(error.str().rfind(c.error_start, 0), 0u) << Utf16ToUtf8(error.str());
        EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << c.file;
        // Neither the destination nor its ".part" working file may remain after a failure.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.part"))) << c.file;
    }
}

TEST(ZentrovaDll, NullArgumentsAreRefusedWithErrorInformation) {
    // Unlike the other tests, this one does not check the handle, so a load failure shows up as
    // the ASSERT on converter below.
    Dll dll(ZENTROVA_DLL);
    ComPtr<IZentrovaX> converter = CreateConverter(dll);
    ASSERT_TRUE(converter);
    const Bstr text(u"x");
    struct Case {
        BSTR source, dest, params;
        const char16_t* description;
    };
    const Case cases[] = {
        {nullptr, text.get(), text.get(), u"Convert: Source is a null string"},
        {text.get(), nullptr, text.get(), u"Convert: Dest is a null string"},
        {text.get(), text.get(), nullptr, u"Convert: Params is a null string"},
    };
    for (const Case& c : cases) {
        // The thread's error information is cleared first, so an old description cannot satisfy
        // the check.
        SetErrorInfo(0, nullptr);
        // A null BSTR in any position gives E_INVALIDARG, with a description naming that argument.
        EXPECT_EQ(converter->Convert(c.source, c.dest, c.params), E_INVALIDARG);
        EXPECT_EQ(TakeErrorDescription(), c.description);
    }
    SetErrorInfo(0, nullptr);
    // A null result pointer is refused by both ErrorText and InfoText.
    EXPECT_EQ(converter->ErrorText(nullptr), E_INVALIDARG);
    EXPECT_EQ(TakeErrorDescription(), u"ErrorText: the result pointer is null");
    EXPECT_EQ(converter->InfoText(nullptr), E_INVALIDARG);
    EXPECT_EQ(TakeErrorDescription(), u"InfoText: the result pointer is null");
}

TEST(ZentrovaDll, FactoryRulesAndUnloadState) {
    Dll dll(ZENTROVA_DLL);
    auto get_class_object = dll.Get<DllGetClassObjectFunc>("DllGetClassObject");
    auto can_unload = dll.Get<CanUnloadFunc>("DllCanUnloadNow");
    ASSERT_TRUE(get_class_object && can_unload);
    // The out pointer is preset to a non-null value, so the check below proves that a failed call
    // writes null into it.
    void* object = reinterpret_cast<void*>(1);
    // Passing the interface id where a class id belongs is refused.
    EXPECT_EQ(get_class_object(IID_IZentrovaX, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(get_class_object(CLSID_ZentrovaX, IID_IClassFactory, nullptr), E_INVALIDARG);

    // With no live objects, the library reports that it can be unloaded.
    EXPECT_EQ(can_unload(), S_OK);
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get_class_object(CLSID_ZentrovaX, IID_IClassFactory, factory.PutVoid()), S_OK);
        // A live factory alone is enough to keep the library loaded.
        EXPECT_EQ(can_unload(), S_FALSE);
        ComPtr<IUnknown> outer;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.PutVoid()), S_OK);
        ComPtr<IDispatch> dispatch;
        // The object answers for IDispatch as well as for IUnknown.
        EXPECT_EQ(outer.As(dispatch), S_OK);
        ComPtr<IUnknown> aggregated;
        // Creating an object with an outer IUnknown is refused.
        EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, aggregated.PutVoid()),
                  CLASS_E_NOAGGREGATION);
        ComPtr<ITypeLib> not_offered;
        EXPECT_EQ(outer->QueryInterface(IID_ITypeLib, not_offered.PutVoid()), E_NOINTERFACE);
    }
    // Once the factory and the object go out of scope, unloading is allowed again.
    EXPECT_EQ(can_unload(), S_OK);
}

TEST(ZentrovaDll, RegistersItsClassInTheRegistryFile) {
    Dll dll(ZENTROVA_DLL);
    // The registration entries take no arguments and return HRESULT, so the same pointer type as
    // DllCanUnloadNow is used.
    auto register_server = dll.Get<CanUnloadFunc>("DllRegisterServer");
    auto unregister_server = dll.Get<CanUnloadFunc>("DllUnregisterServer");
    ASSERT_TRUE(register_server && unregister_server);
    TempDir dir;
    // The registry file path is set in the environment for the length of this scope only.
    testing::ScopedEnv registry("TOLVREK_REGISTRY_FILE", dir.file("registry.xml").c_str());
#ifdef ZENTROVA_HAVE_REGISTRY
    ASSERT_EQ(register_server(), S_OK);
    const std::string text = ReadFile(dir.file("registry.xml"));
    // Registration must write the class's GUID string, its name and the library's path.
    EXPECT_NE(text.find("{1EA8EE18-48CB-49B6-9525-CF08BD600175}"), std::string::npos);
    EXPECT_NE(text.find("Zentrova.ZentrovaX"), std::string::npos);
    EXPECT_NE(text.find(ZENTROVA_DLL), std::string::npos);
    ASSERT_EQ(unregister_server(), S_OK);
    // Unregistering must remove the class name from the file.
    EXPECT_EQ(ReadFile(dir.file("registry.xml")).find("Zentrova.ZentrovaX"), std::string::npos);
#else
    // Built without the registry layer: registration is refused, nothing is written.
    EXPECT_EQ(register_server(), E_NOTIMPL);
    // Both entries are refused in this build, and no registry file may be created.
    EXPECT_EQ(unregister_server(), E_NOTIMPL);
    EXPECT_FALSE(std::ifstream(dir.file("registry.xml")).good());
#endif
}

TEST(ZentrovaDll, BothBuildsNameThemselves) {
    struct Case {
        const char* path;
        const char16_t* prefix;
    };
    // The standard build and the Pro build are both loaded into the same process, one after the
    // other.
    for (const Case& c :
         {Case{ZENTROVA_DLL, u"Zentrova "}, Case{ZENTROVA_PRO_DLL, u"ZentrovaPro "}}) {
        Dll dll(c.path);
        ASSERT_NE(dll.handle, nullptr) << dlerror();
        ComPtr<IZentrovaX> converter = CreateConverter(dll);
        ASSERT_TRUE(converter) << c.path;
        Bstr info;
        ASSERT_EQ(converter->InfoText(info.out()), S_OK);
        // InfoText must start with the build's own name followed by a space, and must list the
        // output formats.
        EXPECT_EQ(info.str().rfind(c.prefix, 0), 0u) << Utf16ToUtf8(info.str());
        EXPECT_NE(info.str().find(u"formats: html, htm, txt, eml, pdf"), String::npos);
    }
}

}  // namespace
}  // namespace tolvrek
