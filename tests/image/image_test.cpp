// The executable image of build/bin/launcher.exe and of applications packaged
// with `zorvex-pack exe`, with and without the identity options and as a
// console program: image settings, imports, resources, build constants; and
// the packages run under Wine, from a terminal where a console matters.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "image_inputs.h"
#include "pe_reader.h"
#include "png_fixture.h"
#include "image/pe_checksum.h"
#include "test_support.h"

namespace zorvex::testing {

ImageInputs inputs;

fs::path host_path(std::string windows) {
    const char* prefix = std::getenv("WINEPREFIX");
    const fs::path root = prefix && *prefix ? fs::path(prefix) : inputs.wine_run.parent_path() / ".." / "build" / "wineprefix";
    std::replace(windows.begin(), windows.end(), '\\', '/');
    return root / "drive_c" / windows.substr(3);
}

namespace {

using Strings = std::vector<std::pair<std::string, std::string>>;

struct Image {
    fs::path file;
    std::string product;  // UTF-8
    std::string assembly;
    std::string icon_file;  // what `zorvex-pack icon` makes of the icon's picture
    std::optional<std::string> attached_data;
    std::array<std::uint16_t, 4> version = {1, 0, 0, 0};
    Strings optional_strings;     // after the six every launcher has
    std::string description;      // empty: the derived one
    std::uint16_t subsystem = 2;  // Windows GUI; 3 is the console
};

std::string dotted(const std::array<std::uint16_t, 4>& version, std::size_t parts) {
    std::string text;
    for (std::size_t i = 0; i < parts; ++i) text.append(i ? "." : "").append(std::to_string(version[i]));
    return text;
}

// An .ico holding `images` (side 256 is written as 0), in this order.
std::string ico_file(const std::vector<std::pair<int, std::string>>& images) {
    const auto u32 = [](std::size_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string out = std::string("\0\0\1\0", 4) + char(images.size()) + '\0';
    std::string data;
    for (const auto& [side, image] : images) {
        const char s = static_cast<char>(side == 256 ? 0 : side);
        out += std::string{s, s, 0, 0, 1, 0, 32, 0} + u32(image.size()) + u32(6 + 16 * images.size() + data.size());
        data += image;
    }
    return out + data;
}

constexpr const char* cafe = "Caf\xc3\xa9 Manager";
constexpr const char* company = "Caf\xc3\xa9 Z\xc3\xa9ro Ltd";
constexpr const char* copyright = "\xc2\xa9 2026 Caf\xc3\xa9 Z\xc3\xa9ro \xf0\x9f\x98\x80";
constexpr const char* description = "Runs the caf\xc3\xa9's \"orders\" \\ tables";

// Packages the applications for all tests, with no tool on PATH (packaging
// runs none): a space in the product name and no --assembly, so the assembly
// name is the derived one; one with every identity option and a multi-size
// icon; one console program with a scaled PNG icon.
class Images : public ::testing::Environment {
public:
    static inline std::map<std::string, Image> all;

    void SetUp() override {
        scratch_ = std::make_unique<ScratchFolder>();
        const ScratchFolder& s = *scratch_;
        write_file(s / "app" / "readme.txt", "hello");
        write_file(s / "app" / "sub" / "data.bin", std::string(1000, '\x7f'));
        const std::string png = png_bytes({}, [](auto x, auto y) {
            return Rgba{std::uint8_t(x), std::uint8_t(y), 7, std::uint8_t(x < y ? 0 : 200)};
        });
        write_file(s / "icon.png", png);
        write_file(s / "several.ico", ico_file({{16, std::string(40 + 16 * 16 * 4 + 64, '\x11')}, {256, png}}));
        write_file(s / "small.png", png_bytes({.width = 64, .height = 64}, [](auto x, auto y) {
                       return Rgba{std::uint8_t(x * 4), 90, std::uint8_t(y * 4), 255};
                   }));
        const auto pack = [&s](const std::vector<std::string>& arguments) {
            const RunResult result = run_packer(arguments, "env PATH=" + (s / "empty").string());
            EXPECT_EQ(result.exit_status, 0) << result.err;
        };
        fs::create_directories(s / "empty");
        pack({"exe", inputs.library, s / "app", "-o", s / "packaged.exe", "--product", "Image Check", "--icon",
              s / "icon.png", "--level", "3", "-q"});
        pack({"exe", inputs.library, s / "app", "-o", s / "identity.exe", "--product", cafe, "--app-version", "2.3.1",
              "--description", description, "--company", company, "--copyright", copyright, "--icon",
              s / "several.ico", "--level", "3", "-q"});
        pack({"exe", inputs.library, s / "app", "-o", s / "console.exe", "--product", cafe, "--app-version",
              "2.3.1.7", "--console", "--company", company, "--icon", s / "small.png", "--level", "3", "-q"});
        pack({"data", inputs.library, s / "app", "-o", s / "attached.bin", "--level", "3", "-q"});
        pack({"icon", s / "icon.png", "-o", s / "icon.ico"});
        pack({"icon", s / "small.png", "-o", s / "small.ico"});
        pack({"icon", inputs.default_icon, "-o", s / "default.ico"});

        const std::string attached = read_file(s / "attached.bin");
        all["packaged"] = {s / "packaged.exe", "Image Check", "Zorvex.Image_Check", read_file(s / "icon.ico"), attached};
        all["identity"] = {s / "identity.exe", cafe, "Zorvex.Caf_Manager", read_file(s / "icon.ico"), attached,
                           {2, 3, 1, 0}, {{"CompanyName", company}, {"LegalCopyright", copyright}}, description};
        all["console"] = {s / "console.exe", cafe, "Zorvex.Caf_Manager", read_file(s / "small.ico"), attached,
                          {2, 3, 1, 7}, {{"CompanyName", company}}, "", 3};
        all["launcher"] = {inputs.launcher, "Zorvex", "Zorvex.Launcher", read_file(s / "default.ico"), std::nullopt};
    }
    void TearDown() override { scratch_.reset(); }

private:
    std::unique_ptr<ScratchFolder> scratch_;
};

// UTF-8 to UTF-16LE bytes, for finding the PRODUCT and VERSION texts.
std::string utf16le(const std::string& utf8) {
    std::string out;
    const auto unit = [&](std::uint32_t u) { out += {char(u & 0xFF), char(u >> 8)}; };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t c = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// The UTF-16LE text of a version string up to its terminator, as UTF-8.
std::string utf16_text(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        std::uint32_t c = static_cast<unsigned char>(value[i]) | static_cast<unsigned char>(value[i + 1]) << 8;
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < value.size()) {
            const std::uint32_t low = static_cast<unsigned char>(value[i + 2]) | static_cast<unsigned char>(value[i + 3]) << 8;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        } else {
            out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

const PeResource* find(const std::vector<PeResource>& resources, std::uint16_t type, std::uint16_t id) {
    for (const PeResource& resource : resources) {
        if (resource.type == type && resource.id == id) return &resource;
    }
    return nullptr;
}

constexpr std::uint16_t rt_icon = 3, rt_rcdata = 10, rt_group_icon = 14, rt_version = 16, rt_manifest = 24;

class LauncherImage : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        image_ = Images::all.at(GetParam());
        pe_ = std::make_unique<PeFile>(read_file(image_.file));
        ASSERT_TRUE(pe_->valid()) << image_.file;
        resources_ = pe_->resources();
    }
    const PeResource& resource(std::uint16_t type, std::uint16_t id) {
        static const PeResource none;
        const PeResource* found = find(resources_, type, id);
        if (!found) ADD_FAILURE() << "resource type " << type << " id " << id << " missing";
        return found ? *found : none;
    }

    Image image_;
    std::unique_ptr<PeFile> pe_;
    std::vector<PeResource> resources_;
};

TEST_P(LauncherImage, HasTheImageSettings) {
    EXPECT_EQ(pe_->machine(), 0x8664);  // x86-64
    EXPECT_EQ(pe_->magic(), 0x20B);     // PE32+
    EXPECT_EQ(pe_->characteristics() & 0x2002, 0x0002) << "an executable, not a DLL";
    EXPECT_EQ(pe_->characteristics() & 0x0020, 0x0020) << "large-address-aware";
    EXPECT_EQ(pe_->characteristics() & 0x0001, 0) << "relocations stripped";
    EXPECT_NE(pe_->directory_size(5), 0u) << "no base relocations";
    EXPECT_EQ(pe_->subsystem(), image_.subsystem) << "2 is Windows GUI, 3 the console";
    EXPECT_EQ(pe_->subsystem_major(), 5);
    EXPECT_EQ(pe_->subsystem_minor(), 2);
    EXPECT_EQ(pe_->dll_characteristics() & 0x0160, 0x0160) << "high-entropy VA, dynamic base, NX compatible";
    EXPECT_EQ(pe_->stack_reserve(), 2u << 20);
    EXPECT_EQ(pe_->stack_commit(), 4096u);
    EXPECT_EQ(pe_->heap_reserve(), 1u << 20);
    EXPECT_EQ(pe_->heap_commit(), 4096u);
    EXPECT_NE(pe_->stored_checksum(), 0u) << "no checksum";
}

// osslsigncode computes the image checksum itself, an independent check: it
// names one checksum when the stored one is right, both when not.
TEST_P(LauncherImage, StoredChecksumIsTheImagesChecksum) {
    const RunResult verify = run_program({"osslsigncode", "verify", "-in", image_.file});
    const std::string said = verify.out + verify.err;
    std::smatch checksum;
    ASSERT_TRUE(std::regex_search(said, checksum, std::regex("PE checksum *: *([0-9A-Fa-f]+)"))) << said;
    EXPECT_EQ(said.find("Calculated PE checksum"), std::string::npos) << said;
    EXPECT_EQ(std::stoul(checksum[1].str(), nullptr, 16), pe_->stored_checksum());
}

TEST_P(LauncherImage, ImportsOnlyWindowsOwnDlls) {
    std::map<std::string, PeImport> imports;
    for (const PeImport& import : pe_->imports()) imports[import.dll] = import;
    std::vector<std::string> dlls;
    for (const auto& [dll, import] : imports) dlls.push_back(dll);
    EXPECT_EQ(dlls, (std::vector<std::string>{"ADVAPI32.dll", "KERNEL32.dll", "SHELL32.dll", "msvcrt.dll"}));

    const auto& kernel = imports["KERNEL32.dll"].names;
    for (const char* name : {"AddDllDirectory", "SetDefaultDllDirectories", "K32GetModuleFileNameExW"}) {
        EXPECT_NE(std::find(kernel.begin(), kernel.end(), name), kernel.end()) << name << " not imported by name";
    }
    for (const auto& [dll, import] : imports) {
        EXPECT_EQ(std::count(import.names.begin(), import.names.end(), "GetFinalPathNameByHandleW"), 0)
            << "looked up at run time, not imported";
    }
}

TEST_P(LauncherImage, HasExactlyTheResourcesInLanguage0AndCodePage1252) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> found;
    for (const PeResource& r : resources_) {
        found.emplace_back(r.type, r.id);
        EXPECT_EQ(r.language, 0) << "type " << r.type;
        EXPECT_EQ(r.code_page, 1252u) << "type " << r.type;
    }
    std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {
        {rt_icon, 1}, {rt_group_icon, 1}, {rt_version, 1}, {rt_manifest, 1}};
    if (image_.attached_data) expected.insert(expected.begin() + 1, {rt_rcdata, 27});
    EXPECT_EQ(found, expected);
}

TEST_P(LauncherImage, IconIsOne256PixelBitmapWithMask) {
    const std::string& icon = resource(rt_icon, 1).data;
    ASSERT_EQ(icon.size(), 270376u);
    EXPECT_EQ(icon, image_.icon_file.substr(22)) << "not the application's picture";
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(static_cast<unsigned char>(icon[at])) | static_cast<unsigned char>(icon[at + 1]) << 8 |
               static_cast<unsigned char>(icon[at + 2]) << 16 | std::uint32_t(static_cast<unsigned char>(icon[at + 3])) << 24;
    };
    EXPECT_EQ(u32(0), 40u);
    EXPECT_EQ(u32(4), 256u);
    EXPECT_EQ(u32(8), 512u);
    EXPECT_EQ(u32(12), 0x00200001u);  // 1 plane, 32 bits per pixel

    const std::string& group = resource(rt_group_icon, 1).data;
    EXPECT_EQ(group, std::string("\0\0\1\0\1\0"           // reserved, icon, one entry
                                 "\0\0\0\0\1\0\x20\0"     // 256 × 256, no palette, 1 plane, 32 bpp
                                 "\x28\x20\4\0" "\1\0",   // 270,376 bytes, icon id 1
                                 20));
}

struct VersionBlock {
    std::string key;  // ASCII
    std::uint16_t type = 0;
    std::string value;  // raw bytes
    std::vector<VersionBlock> children;
};

// One VS_VERSIONINFO-style block at `at`: length, value length, type, key, value, children.
VersionBlock parse_block(const std::string& data, std::size_t at) {
    const auto u16 = [&](std::size_t i) {
        return std::uint16_t(static_cast<unsigned char>(data.at(i)) | static_cast<unsigned char>(data.at(i + 1)) << 8);
    };
    const auto align = [&](std::size_t i) { return at + ((i - at + 3) & ~std::size_t{3}); };
    VersionBlock block;
    const std::size_t end = at + u16(at);
    const std::size_t value_length = u16(at + 2);
    block.type = u16(at + 4);
    std::size_t i = at + 6;
    for (; u16(i) != 0; i += 2) block.key += static_cast<char>(u16(i));
    i = align(i + 2);
    const std::size_t value_bytes = block.type == 1 ? value_length * 2 : value_length;
    block.value = data.substr(i, value_bytes);
    for (i = align(i + value_bytes); i < end; i = align(i + u16(i))) block.children.push_back(parse_block(data, i));
    return block;
}

TEST_P(LauncherImage, VersionInformationNamesTheProduct) {
    const std::string& version = resource(rt_version, 1).data;
    ASSERT_GE(version.size(), 92u) << "too short for the fixed part";
    const VersionBlock root = parse_block(version, 0);
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    ASSERT_EQ(root.value.size(), 52u);
    const auto field = [&](int n) {
        std::uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<unsigned char>(root.value[n * 4 + b]);
        return v;
    };
    const auto& v = image_.version;
    const std::uint32_t high = std::uint32_t{v[0]} << 16 | v[1], low = std::uint32_t{v[2]} << 16 | v[3];
    const std::vector<std::uint32_t> fixed = {field(0), field(2), field(3), field(4), field(5), field(6),
                                              field(7), field(8), field(9), field(10), field(11), field(12)};
    EXPECT_EQ(fixed, (std::vector<std::uint32_t>{0xFEEF04BD, high, low, high, low, 0x3F, 0, 4, 1, 0, 0, 0}))
        << "signature, file and product version, flags mask, flags, OS, type, subtype, date";

    ASSERT_EQ(root.children.size(), 2u);
    const VersionBlock& strings = root.children[0];
    EXPECT_EQ(strings.key, "StringFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    EXPECT_EQ(strings.children[0].key, "000004b0");
    Strings values;
    for (const VersionBlock& s : strings.children[0].children) values.emplace_back(s.key, utf16_text(s.value));
    const std::string& p = image_.product;
    const std::string file_name = p + "_" + dotted(v, 3);
    Strings expected = {{"ProductName", p},
                        {"ProductVersion", dotted(v, 4)},
                        {"FileVersion", dotted(v, 4)},
                        {"OriginalFilename", file_name + ".exe"},
                        {"InternalName", file_name},
                        {"FileDescription", image_.description.empty() ? file_name + ".exe" : image_.description}};
    expected.insert(expected.end(), image_.optional_strings.begin(), image_.optional_strings.end());
    EXPECT_EQ(values, expected);

    const VersionBlock& variables = root.children[1];
    EXPECT_EQ(variables.key, "VarFileInfo");
    ASSERT_EQ(variables.children.size(), 1u);
    EXPECT_EQ(variables.children[0].key, "Translation");
    EXPECT_EQ(variables.children[0].value, std::string("\0\0\xB0\4", 4)) << "language 0x0000, code page 0x04B0";
}

// The start tags of `element` in `xml`, each as "name attr=... " text.
std::vector<std::string> tags(const std::string& xml, const std::string& element) {
    std::vector<std::string> found;
    const std::regex tag("<" + element + "(\\s[^>]*)?/?>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it) {
        found.push_back(it->str());
    }
    return found;
}

std::string attribute(const std::string& tag, const std::string& name) {
    std::smatch match;
    if (std::regex_search(tag, match, std::regex("\\s" + name + "=\"([^\"]*)\""))) return match[1];
    return "(absent)";
}

TEST_P(LauncherImage, ManifestIsOneLineWithEveryRequiredElement) {
    const std::string manifest = resource(rt_manifest, 1).data;
    EXPECT_EQ(manifest.find_first_of("\r\n"), std::string::npos) << "not one line";
    EXPECT_TRUE(manifest.starts_with("<assembly ")) << "XML declaration or other text first";
    EXPECT_TRUE(manifest.ends_with("</assembly>"));

    const auto identities = tags(manifest, "assemblyIdentity");
    ASSERT_EQ(identities.size(), 2u);
    EXPECT_EQ(attribute(identities[0], "type"), "win32");
    EXPECT_EQ(attribute(identities[0], "name"), image_.assembly);
    EXPECT_EQ(attribute(identities[0], "version"), dotted(image_.version, 4));

    std::vector<std::string> systems;
    for (const std::string& tag : tags(manifest, "supportedOS")) systems.push_back(attribute(tag, "Id"));
    EXPECT_EQ(systems, (std::vector<std::string>{"{e2011457-1546-43c5-a5fe-008deee3d3f0}",
                                                 "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                                                 "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                                                 "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));

    const auto long_paths = tags(manifest, "longPathAware");
    ASSERT_EQ(long_paths.size(), 1u);
    EXPECT_EQ(attribute(long_paths[0], "xmlns"), "http://schemas.microsoft.com/SMI/2016/WindowsSettings");
    EXPECT_NE(manifest.find(long_paths[0] + "true</longPathAware>"), std::string::npos);
    EXPECT_EQ(tags(manifest, "windowsSettings").size(), 1u);

    const std::string& controls = identities[1];
    EXPECT_NE(manifest.find("<dependency><dependentAssembly>" + controls), std::string::npos);
    const std::map<std::string, std::string> control_attributes = {
        {"type", "win32"}, {"name", "Microsoft.Windows.Common-Controls"}, {"version", "6.0.0.0"},
        {"processorArchitecture", "*"}, {"language", "*"}, {"publicKeyToken", "6595b64144ccf1df"}};
    for (const auto& [name, value] : control_attributes) EXPECT_EQ(attribute(controls, name), value) << name;

    const auto levels = tags(manifest, "requestedExecutionLevel");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(attribute(levels[0], "level"), "asInvoker");
    EXPECT_EQ(attribute(levels[0], "uiAccess"), "false");
    EXPECT_NE(manifest.find("<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>" +
                            levels[0]),
              std::string::npos);
}

TEST_P(LauncherImage, ProductTextInTheCodeIsTheProductName) {
    // The wide constants live in the code's data sections, not in .rsrc,
    // where the version strings hold the same text.
    std::string data;
    for (const PeSection& section : pe_->sections()) {
        if (section.name != ".rsrc") data += pe_->bytes().substr(section.raw_offset, section.raw_size);
    }
    const std::string& version = resource(rt_version, 1).data;
    ASSERT_GE(version.size(), 92u) << "too short for the fixed part";
    const VersionBlock root = parse_block(version, 0);
    ASSERT_FALSE(root.children.empty());
    const std::string product_name = utf16_text(root.children[0].children.at(0).children.at(0).value);
    EXPECT_EQ(product_name, image_.product);
    EXPECT_NE(data.find(utf16le(product_name) + std::string(2, '\0')), std::string::npos) << "PRODUCT text";
    const std::string version_text = dotted(image_.version, 3) + "-" + dotted(image_.version, 4);
    EXPECT_NE(data.find(utf16le(version_text) + std::string(2, '\0')), std::string::npos) << "VERSION text";
}

TEST_P(LauncherImage, CarriesTheAttachedDataAsResource27) {
    if (!image_.attached_data) {
        EXPECT_EQ(find(resources_, rt_rcdata, 27), nullptr) << "launcher.exe is built without attached data";
        return;
    }
    EXPECT_EQ(resource(rt_rcdata, 27).data, *image_.attached_data) << "differs from what `data` writes";
}

INSTANTIATE_TEST_SUITE_P(Builds, LauncherImage, ::testing::Values("packaged", "identity", "console", "launcher"),
                         [](const auto& info) { return info.param; });

// Output reaches the redirected handles from both subsystems, and the exit
// status passes through.
class PackagedApplication : public ::testing::TestWithParam<std::string> {};

TEST_P(PackagedApplication, RunsItsProgramLibraryUnderWine) {
    const Image& image = Images::all.at(GetParam());
    ScratchFolder scratch;
    const std::string command = inputs.wine_run.string() + " '" + image.file.string() +
                                "' --print-args --exit 7 >" + (scratch / "out").string() + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string out = read_file(scratch / "out");
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 7) << out;
    EXPECT_NE(out.find("arg 1: --print-args"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Builds, PackagedApplication, ::testing::Values("packaged", "identity", "console"),
                         [](const auto& info) { return info.param; });

// A host path as Wine's Z: drive shows it.
std::string wine_path(const fs::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}


bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 1200 && !fs::exists(path); ++i) usleep(100 * 1000);
    return fs::exists(path);
}

// An interactive shell waits for a console program and returns to its prompt
// at once after starting a GUI one: typed while the package runs, the second
// line sees the package's "done" mark only when the shell waited. The package
// blocks until "go" exists, which the GUI case creates only after the shell
// has answered. The terminal is made raw before Wine starts, and lines are
// typed once cmd shows its banner: typed into a cooked terminal, a carriage
// return arrives as a line feed, which cmd under Wine 8.0 does not take as
// Enter, and Wine's console does not make the terminal raw before it reads.
class InteractiveShell : public ::testing::TestWithParam<std::string> {};

TEST_P(InteractiveShell, WaitsForConsolePackagesOnly) {
    const Image& image = Images::all.at(GetParam());
    const bool console = image.subsystem == 3;
    ScratchFolder scratch;
    const auto flag = [&](const char* name) { return std::string(" \"").append(wine_path(scratch / name)).append("\""); };
    FILE* keyboard = start_in_terminal(inputs.wine_run.string() + " cmd", scratch / "terminal", "stty raw -echo");
    ASSERT_NE(keyboard, nullptr);
    const auto type = [&](const std::string& line) {
        std::fputs((line + "\r").c_str(), keyboard);
        std::fflush(keyboard);
    };
    for (int i = 0; i < 1200 && read_file(scratch / "terminal").find("Microsoft Windows") == std::string::npos; ++i) {
        usleep(100 * 1000);
    }
    type(std::string("\"").append(wine_path(image.file)).append("\" --touch") + flag("running") + " --wait-for" +
         flag("go") + " --touch" + flag("done"));
    const bool running = wait_for_file(scratch / "running");
    type("if exist" + flag("done") + " (echo waited>" + flag("result") + ") else (echo did not wait>" +
         flag("result") + ")");
    if (console) write_file(scratch / "go", "");
    const bool answered = wait_for_file(scratch / "result");
    write_file(scratch / "go", "");
    type("exit");
    pclose(keyboard);

    ASSERT_TRUE(running) << read_file(scratch / "terminal");
    ASSERT_TRUE(answered) << read_file(scratch / "terminal");
    EXPECT_TRUE(read_file(scratch / "result").starts_with(console ? "waited" : "did not wait"))
        << read_file(scratch / "result");
}

INSTANTIATE_TEST_SUITE_P(Builds, InteractiveShell, ::testing::Values("console", "identity"),
                         [](const auto& info) { return info.param; });

// Ctrl+C typed into the terminal a console package runs in: Wine 8.0's
// console turns it into a CTRL_C_EVENT for every process attached to it, so
// the parent and the child, which shares its console, both see a real event.
// The event is the child's: its handler leaves a mark and lets the default
// handling end it; the parent waits for that end, passes the status on and
// deletes the target directory. Wine 8.0 attaches the terminal's console to a
// GUI-subsystem program started from it as well, so here the GUI package
// would pass too; on Windows it has no console and sees no Ctrl+C.
TEST(ConsolePackage, CtrlCInItsTerminalIsTheChildsWhichEndsAndIsCleanedUpAfter) {
    const Image& image = Images::all.at("console");
    ScratchFolder scratch;
    const auto flag = [&](const char* name) { return " '" + wine_path(scratch / name) + "'"; };
    const std::string program = inputs.wine_run.string() + " '" + image.file.string() + "' --touch-on-console-event" +
                                flag("seen") + " --write-directory" + flag("directory") + " --touch" + flag("running") +
                                " --wait-for" + flag("never") + " --exit 5";
    FILE* keyboard = start_in_terminal(program, scratch / "terminal");
    ASSERT_NE(keyboard, nullptr);
    const bool running = wait_for_file(scratch / "running");
    const fs::path target = running ? host_path(read_file(scratch / "directory")) : fs::path();
    const bool unpacked = running && fs::is_regular_file(target / "readme.txt");
    std::fputc('\x03', keyboard);
    std::fflush(keyboard);
    const bool seen = wait_for_file(scratch / "seen");
    const int status = pclose(keyboard);

    ASSERT_TRUE(running) << "status " << status << ", terminal:\n" << read_file(scratch / "terminal");
    EXPECT_TRUE(unpacked) << target;
    EXPECT_TRUE(seen) << "the child saw no console event";
    EXPECT_FALSE(fs::exists(target)) << "the target directory outlived the event";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 5) << "the child went on to its end";
}

// The unpacked folders of the Wine user's TEMP, as the host sees them.
std::vector<fs::path> unpacked_folders() {
    std::vector<fs::path> folders;
    std::error_code error;
    for (const auto& user : fs::directory_iterator(host_path("C:\\users"), error)) {
        std::error_code inner;
        for (const auto& entry : fs::directory_iterator(user.path() / "Temp", inner)) {
            if (entry.is_directory() && entry.path().filename().string().starts_with("onefile_"))
                folders.push_back(entry.path());
        }
    }
    return folders;
}

// Ctrl+C while a large file is being written: every decoder stops at its
// next piece and the files are closed, and only then does the handler delete
// the folder (and its lock), before the process ends; the rest is never written.
TEST(ConsolePackage, CtrlCWhileUnpackingLeavesNothing) {
    ScratchFolder scratch;
    fs::create_directories(scratch / "app");
    for (const char* name : {"first.bin", "second.bin"}) {
        std::string content(96u << 20, '\0');
        std::uint32_t state = 12345;
        for (char& byte : content) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 24);
        }
        write_file(scratch / "app" / name, content);
    }
    const RunResult packed = run_packer({"exe", inputs.library, scratch / "app", "-o", scratch / "big.exe", "--product",
                                         "Big", "--console", "--level", "1", "-q"});
    ASSERT_EQ(packed.exit_status, 0) << packed.err;
    const std::vector<fs::path> before = unpacked_folders();
    const std::string program = inputs.wine_run.string() + " '" + (scratch / "big.exe").string() + "' --touch '" +
                                wine_path(scratch / "ran") + "'";
    FILE* keyboard = start_in_terminal(program, scratch / "terminal");
    ASSERT_NE(keyboard, nullptr);
    fs::path folder;
    bool writing = false;
    for (int i = 0; i < 120000 && !writing; ++i) {
        for (const fs::path& candidate : unpacked_folders()) {
            std::error_code error;
            const auto size = fs::file_size(candidate / "first.bin", error);
            if (std::find(before.begin(), before.end(), candidate) == before.end() && !error && size > 0 &&
                size < (96u << 20)) {
                folder = candidate;
                writing = true;
            }
        }
        if (!writing) usleep(1000);
    }
    std::fputc('\x03', keyboard);
    std::fflush(keyboard);
    // Had the unpacking gone on, the last file would be written to its end
    // before the folder goes. (The decoders of an entry table's frames create
    // every file before they write, so the second file exists from the start.)
    bool went_on = false;
    for (int i = 0; i < 60000 && writing && fs::exists(folder); ++i) {
        std::error_code error;
        went_on = went_on || fs::file_size(folder / "second.bin", error) == (96u << 20);
        usleep(1000);
    }
    const int status = pclose(keyboard);

    ASSERT_TRUE(writing) << "never caught while writing; terminal:\n" << read_file(scratch / "terminal");
    EXPECT_FALSE(went_on) << "the unpacking went on after the event";
    EXPECT_FALSE(fs::exists(folder)) << "status " << status << ", terminal:\n" << read_file(scratch / "terminal");
    EXPECT_FALSE(fs::exists(folder.string() + ".lock"));
    EXPECT_FALSE(fs::exists(scratch / "ran")) << "the application ran after the event";
}

// Removes the extract-once folders of `product` from every Wine user's cache.
void remove_cached_builds(const std::string& product) {
    std::error_code error;
    for (const auto& user : fs::directory_iterator(host_path("C:\\users"), error))
        fs::remove_all(user.path() / "AppData" / "Local" / product, error);
}

// A console program that answers Ctrl+C itself, as a shell or a REPL does (it
// stops what it is doing and stays), typed into its terminal: the event is
// the program's, and the package neither ends it nor goes before it; the
// program ends when it chooses, with its own status, and the folder goes
// then. Where the launcher's parent starts it, the parent leaves the event to
// it; in an extract-once build the runner, in the launcher's one process, does.
class ConsoleProgram : public ::testing::TestWithParam<bool> {};

TEST_P(ConsoleProgram, CatchesCtrlCAndGoesOnToItsOwnEnd) {
    const bool once = GetParam();
    ScratchFolder scratch;
    const auto path = [&](const char* name) { return wine_path(scratch / name); };
    write_file(scratch / "app" / "lua.exe", read_file(inputs.interpreter));
    write_file(scratch / "app" / "main.lua", "catch-ctrl-c " + path("caught") + "\ntouch " + path("running") +
                                                 "\nwait-for " + path("go") + "\nexit 7\n");
    const std::string product = "Catching Once";
    std::vector<std::string> arguments = {"exe", "--run", "lua.exe", "--arg", "{APP_DIR}\\main.lua",
                                          scratch / "app", "-o", scratch / "App.exe", "--product", product,
                                          "--console", "--level", "1", "-q"};
    if (once) arguments.push_back("--extract-once");
    const RunResult packed = run_packer(arguments);
    ASSERT_EQ(packed.exit_status, 0) << packed.err;

    FILE* keyboard = start_in_terminal(inputs.wine_run.string() + " '" + (scratch / "App.exe").string() + "'",
                                       scratch / "terminal");
    ASSERT_NE(keyboard, nullptr);
    const bool running = wait_for_file(scratch / "running");
    // This run's folder in TEMP (other tests may unpack there meanwhile): the
    // one whose script names this test's files.
    fs::path folder;
    for (const fs::path& candidate : unpacked_folders()) {
        if (read_file(candidate / "main.lua").find(path("caught")) != std::string::npos) folder = candidate;
    }
    std::fputc('\x03', keyboard);
    std::fflush(keyboard);
    const bool caught = wait_for_file(scratch / "caught");
    // Past the five seconds after which the launcher used to end the program.
    sleep(6);
    write_file(scratch / "go", "");
    const int status = pclose(keyboard);
    if (once) remove_cached_builds(product);

    ASSERT_TRUE(running) << "terminal:\n" << read_file(scratch / "terminal");
    EXPECT_TRUE(caught) << "the program saw no Ctrl+C";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7) << "terminal:\n" << read_file(scratch / "terminal");
    if (!once) {
        ASSERT_FALSE(folder.empty()) << "the run's folder was not found in TEMP";
        EXPECT_FALSE(fs::exists(folder)) << "the folder outlived the program";
        EXPECT_FALSE(fs::exists(folder.string() + ".lock"));
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ConsoleProgram, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "extract_once" : "fresh_folder"); });

// The folder's name comes from the attached data's SHA-256 (sha256sum here,
// as an independent oracle); it lies in Wine's %LOCALAPPDATA% and stays.
TEST(ExtractOncePackage, RunsFromItsFolderInTheUsersCache) {
    ScratchFolder scratch;
    write_file(scratch / "app" / "readme.txt", "hello once");
    const std::string product = "Once Check";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"exe", inputs.library, scratch / "app", "-o", scratch / "once.exe", "--product",
                                   product, "--extract-once", "--level", "3", "-q"},
          {"data", inputs.library, scratch / "app", "-o", scratch / "attached.bin", "--level", "3", "-q"}}) {
        const RunResult packed = run_packer(arguments);
        ASSERT_EQ(packed.exit_status, 0) << packed.err;
    }
    const RunResult digest = run_program({"sha256sum", scratch / "attached.bin"});
    ASSERT_EQ(digest.exit_status, 0) << digest.err;
    const std::string folder = "\\AppData\\Local\\" + product + "\\1.0.0-1.0.0.0_" + digest.out.substr(0, 16);

    std::string windows_folder;
    for (const char* status : {"5", "6"}) {  // the first start and a later one
        const RunResult run = run_program({inputs.wine_run, scratch / "once.exe", "--print-directory", "--exit", status});
        EXPECT_EQ(run.exit_status, std::atoi(status)) << run.out << run.err;
        const std::size_t at = run.out.find("library directory=C:\\users\\");
        ASSERT_NE(at, std::string::npos) << run.out;
        windows_folder = run.out.substr(at + 21, run.out.find_first_of("\r\n", at) - at - 21);
        EXPECT_TRUE(windows_folder.ends_with(folder)) << windows_folder << " does not end in " << folder;
        EXPECT_NE(run.out.find("file readme.txt"), std::string::npos) << run.out;
    }
    const fs::path unpacked = host_path("C:\\" + windows_folder);
    const fs::path product_folder = unpacked.parent_path();
    EXPECT_TRUE(fs::is_regular_file(unpacked / ".zorvex-manifest")) << unpacked;
    ASSERT_EQ(product_folder.filename(), product);
    fs::remove_all(product_folder);
}

// The packer's image checksum against the one ld wrote into a DLL it linked:
// summed over the same bytes (the checksum field as zero) they agree, also
// when the pieces come in another order and split at an odd offset.
TEST(ImageChecksum, IsTheLinkersChecksum) {
    std::string linked = read_file(inputs.linked_by_ld);
    const PeFile pe(linked);
    ASSERT_TRUE(pe.valid());
    ASSERT_NE(pe.stored_checksum(), 0u) << "ld wrote no checksum";
    const std::size_t field = pe.u32(0x3C) + 24 + 64;
    linked.replace(field, 4, 4, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(linked.data());
    for (const std::size_t split : {std::size_t{0}, std::size_t{1}, linked.size() / 2 + 1}) {
        PeChecksum checksum;
        checksum.add(split, bytes + split, linked.size() - split);
        checksum.add(0, bytes, split);
        EXPECT_EQ(checksum.finish(linked.size()), pe.stored_checksum()) << "split at " << split;
    }
}

// SOURCE_DATE_EPOCH is the image's time stamp, and packages of the same
// input made at different times are then the same bytes.
TEST(ReproduciblePackage, SourceDateEpochMakesPackagesByteIdentical) {
    ScratchFolder scratch;
    write_file(scratch / "app" / "readme.txt", "hello");
    const auto package = [&](const std::string& name, const std::string& epoch) {
        const RunResult result = run_packer({"exe", inputs.library, scratch / "app", "-o", scratch / name, "--product",
                                             "Same", "--level", "1", "-q"},
                                            "env SOURCE_DATE_EPOCH=" + epoch);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return read_file(scratch / name);
    };
    const std::string first = package("first.exe", "1700000000");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // into another second of the clock
    const std::string second = package("second.exe", "1700000000");
    const std::string later = package("later.exe", "1800000000");
    EXPECT_EQ(PeFile(first).time_stamp(), 1700000000u);
    EXPECT_EQ(PeFile(later).time_stamp(), 1800000000u);
    EXPECT_TRUE(first == second) << "two packages of the same input differ";
    EXPECT_FALSE(first == later);
}

}  // namespace
}  // namespace zorvex::testing

int main(int argc, char** argv) {
    using zorvex::testing::inputs;
    ::testing::InitGoogleTest(&argc, argv);
    const std::map<std::string, std::filesystem::path*> options = {{"--library", &inputs.library},
                                                                   {"--launcher", &inputs.launcher},
                                                                   {"--default-icon", &inputs.default_icon},
                                                                   {"--wine-run", &inputs.wine_run},
                                                                   {"--linked-by-ld", &inputs.linked_by_ld},
                                                                   {"--shown-program", &inputs.shown_program},
                                                                   {"--plug", &inputs.plug},
                                                                   {"--interpreter", &inputs.interpreter}};
    if (!zorvex::testing::take_path_options(argc, argv, options)) return 2;
    // A terminal session that ends early must fail its test, not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::AddGlobalTestEnvironment(new zorvex::testing::Images);
    return RUN_ALL_TESTS();
}
