// exe --sign-contents with the real osslsigncode: every program and DLL a
// package unpacks verifies on its own, differs from the file given only by
// its signature, and runs under Wine; files signed already come out as they
// were; the input folder is only read; refusals leave nothing behind; a
// local RFC 3161 server time-stamps every signature.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "image_inputs.h"
#include "pe_reader.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

// Encrypts key.pem through openssl's -passout and is written to password.txt with a newline after
// it. The two must stay the same, as signing() hands the packer that key and that file together.
constexpr const char* password = "correct horse";

// Gives the data of the resource with type 10 and id 27, the first one found. A function that
// returns a value cannot use ASSERT, so a package without it records a failure and the caller goes
// on with an empty string.
std::string attached_data(const fs::path& package) {
    const PeFile pe(read_file(package));
    for (const PeResource& resource : pe.resources()) {
        if (resource.type == 10 && resource.id == 27) return resource.data;
    }
    ADD_FAILURE() << package << " has no resource 27";
    return "";
}

// Keyed by the name the package stores, which has backslashes ("bin\\tool.exe"). The map drops the
// package's order, and of two entries with one name the later would win.
std::map<std::string, std::string> unpacked(const fs::path& package) {
    std::map<std::string, std::string> files;
    for (const UnpackedEntry& entry : unpack_attached(attached_data(package), false)) files[entry.name] = entry.content;
    return files;
}

// Reads a little-endian number: the bytes 78 56 34 12 give 0x12345678. The top byte is widened to
// unsigned before its shift, since a value of 0x80 or more would not fit a signed int there. The
// caller must make sure that at + 3 lies inside the bytes.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
           static_cast<unsigned char>(bytes[at + 2]) << 16 | std::uint32_t{static_cast<unsigned char>(bytes[at + 3])} << 24;
}

// What osslsigncode's remove-signature gives back for a file that was
// unsigned: the file, but for the checksum, which it computes anew, and
// zeros up to a multiple of 8 bytes, which Authenticode puts before the
// certificate table and covers with the signature.
void expect_original_back(std::string removed, std::string original) {
    // Must come before the subtraction below: the sizes are unsigned, so a shorter file would wrap
    // around to a huge difference. A file of 1001 bytes, for example, may come back as 1008, with
    // seven zeros at its end.
    ASSERT_GE(removed.size(), original.size());
    ASSERT_LT(removed.size() - original.size(), 8u);
    EXPECT_EQ(removed.size() % 8, 0u);
    EXPECT_EQ(removed.substr(original.size()), std::string(removed.size() - original.size(), '\0'));
    // Both strings are copies, so they can be cut and blanked here for the comparison without
    // changing what the caller holds.
    removed.resize(original.size());
    // The number at 0x3C is where the PE header starts. Its signature and file header take 4 + 20
    // bytes, and the checksum lies 64 bytes into the optional header, in 32-bit and 64-bit images
    // alike. With the header at 0x80 this gives 0x80 + 88 = 0xD8.
    const std::size_t checksum_at = u32(original, 0x3C) + 24 + 64;
    for (std::string* bytes : {&removed, &original}) bytes->replace(checksum_at, 4, 4, '\0');
    EXPECT_TRUE(removed == original) << "the signed file's other bytes differ from the file given";
}

// The keys, the vendor's DLL and the signer's path are made once for the suite, as generating RSA
// keys is slow, and the tests just read them. Application, work folder, log and packages go into
// s_, which is new for each test because GoogleTest builds a fixture object per test.
class SignedContents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new ScratchFolder;
        const ScratchFolder& k = *keys_;
        write_file(k / "password.txt", std::string(password) + "\n");
        // Self-signed, so cert.pem is both the signer's certificate and the root that verify()
        // passes as -CAfile. The key is encrypted, which makes the packer need the password file.
        const RunResult ours = run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-subj",
                                            "/CN=Zorvex Test Signer", "-keyout", k / "key.pem", "-out", k / "cert.pem",
                                            "-passout", std::string("pass:") + password});
        ASSERT_EQ(ours.exit_status, 0) << ours.err;
        // A second, unrelated root: a signature by the vendor does not chain to cert.pem, so the
        // two signers can be told apart. -noenc leaves the key open for the direct osslsigncode
        // call below, which gives no password.
        const RunResult vendor = run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-subj",
                                              "/CN=A Vendor", "-noenc", "-keyout", k / "vendor-key.pem", "-out",
                                              k / "vendor-cert.pem"});
        ASSERT_EQ(vendor.exit_status, 0) << vendor.err;
        // A DLL its vendor signed, as applications ship them.
        const RunResult signing = run_program({"osslsigncode", "sign", "-certs", k / "vendor-cert.pem", "-key",
                                               k / "vendor-key.pem", "-h", "sha256", "-in", inputs.plug, "-out",
                                               k / "vendor.dll"});
        ASSERT_EQ(signing.exit_status, 0) << signing.out << signing.err;
        const RunResult found = run_program({"sh", "-c", "command -v osslsigncode"});
        real_signer_ = new std::string(found.out.substr(0, found.out.find('\n')));
    }
    // Deleting a null pointer does nothing, so this also works when the setup stopped at a failed
    // ASSERT.
    static void TearDownTestSuite() {
        delete keys_;
        delete real_signer_;
    }

    static fs::path key(const char* name) { return *keys_ / name; }

    // --sign-contents has to stay last: the test of a broken signature swaps it through back() for
    // the form with "=replace".
    static std::vector<std::string> signing() {
        return {"--sign-cert", key("cert.pem"), "--sign-key", key("key.pem"), "--sign-password-file",
                key("password.txt"), "--sign-contents"};
    }

    // An application: a console program, a plug-in DLL, a DLL its vendor
    // signed, data under a DLL's name and a text file.
    void make_application() {
        write_file(s_ / "app" / "bin" / "tool.exe", read_file(inputs.interpreter));
        write_file(s_ / "app" / "bin" / "plugins" / "plug.dll", read_file(inputs.plug));
        write_file(s_ / "app" / "bin" / "vendor.dll", read_file(key("vendor.dll")));
        // The name ends in .dll but the content is no PE image, so it must come out unsigned and
        // unchanged, and inspect must leave it out of its count.
        write_file(s_ / "app" / "data" / "notes.dll", "not a program");
        // The interpreter packaged as tool.exe runs this script, so the printed line and status 7
        // show that the signed program really started and found its files.
        write_file(s_ / "app" / "script.txt", "print signed and running\nexit 7\n");
    }

    // exe --run bin/tool.exe, in `tmp` (made empty) as TMPDIR, with
    // osslsigncode the stand-in script `signer` when given.
    RunResult package(const fs::path& out, const std::vector<std::string>& options, const std::string& signer = "") {
        // Emptied before every run, so whatever a test finds in it afterwards was left by this run
        // and not by an earlier one.
        fs::remove_all(s_ / "tmp");
        fs::create_directories(s_ / "tmp");
        // The fixed SOURCE_DATE_EPOCH keeps the clock out of the signatures; without it two runs
        // could not be compared byte for byte.
        std::string wrapper = "env SOURCE_DATE_EPOCH=1700000000 TMPDIR=" + (s_ / "tmp").string();
        if (!signer.empty()) {
            // The script takes the tool's own name and stands first in PATH, so the packer picks
            // it up in place of the real one. It needs the execute permission for that, and the
            // system folders behind it still supply sh and grep.
            write_file(s_ / "tools" / "osslsigncode", signer);
            fs::permissions(s_ / "tools" / "osslsigncode", fs::perms::owner_all);
            wrapper += " ZORVEX_TEST_SIGNER_LOG=" + (s_ / "signer.log").string() + " PATH=" + (s_ / "tools").string() +
                       ":/usr/bin:/bin";
        }
        std::vector<std::string> arguments = {"exe", "--run", "bin/tool.exe", "--arg", "{APP_DIR}\\script.txt",
                                              s_ / "app", "-o", out, "--product", "Signed", "--console", "--level", "3",
                                              "-q"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return run_packer(arguments, wrapper);
    }

    // Logs the file each signing reads, then signs with the real osslsigncode,
    // or fails as osslsigncode fails on a file it cannot parse, for one that
    // holds REFUSE-ME.
    static std::string logging_signer() {
        // The loop remembers the previous argument to find the one after -in: "sign -in a.dll -out
        // b.dll" gives a.dll. The path is logged before the check for REFUSE-ME, so a failed
        // signing is in the log too. The exec at the end hands the real tool's output and status
        // straight to the packer.
        return "#!/bin/sh\nin=\nprevious=\nfor argument in \"$@\"; do\n"
               "  [ \"$previous\" = -in ] && in=$argument\n  previous=$argument\ndone\n"
               "echo \"$in\" >>\"$ZORVEX_TEST_SIGNER_LOG\"\n"
               "if grep -q REFUSE-ME \"$in\"; then\n  echo \"Unrecognized file type: $in\"\n"
               "  echo '40A037D2487F0000:error:1E08010C:DECODER routines::unsupported'\n  echo Failed\n  exit 1\nfi\n"
               "exec " + *real_signer_ + " \"$@\"\n";
    }

    // The tool reads files, so the bytes are written to check/ first, and they stay there for the
    // caller to use further. A failed verification is recorded, yet the report is still returned.
    // Just our own certificate is accepted as a root, so a file still signed by the vendor would
    // fail.
    std::string verify(const std::string& bytes, const char* name) const {
        write_file(s_ / "check" / name, bytes);
        const RunResult result = run_program({"osslsigncode", "verify", "-CAfile", key("cert.pem"), "-in", s_ / "check" / name});
        EXPECT_EQ(result.exit_status, 0) << name << "\n" << result.out << result.err;
        return result.out;
    }

    static inline ScratchFolder* keys_ = nullptr;
    static inline std::string* real_signer_ = nullptr;
    ScratchFolder s_;
};

TEST_F(SignedContents, EveryProgramAndDllVerifiesAndTheRestIsAsGiven) {
    make_application();
    const std::vector<std::string> before = files_under(s_ / "app");
    // The contents before packing. The list of paths alone would show files added or removed in
    // the input folder, but not one signed in place.
    std::map<std::string, std::string> given;
    for (const std::string& file : before) {
        if (fs::is_regular_file(file)) given[file] = read_file(file);
    }
    const RunResult first = package(s_ / "first.exe", signing());
    ASSERT_EQ(first.exit_status, 0) << first.err;
    const RunResult second = package(s_ / "second.exe", signing());
    ASSERT_EQ(second.exit_status, 0) << second.err;
    EXPECT_TRUE(read_file(s_ / "first.exe") == read_file(s_ / "second.exe")) << "two runs made different packages";
    EXPECT_TRUE(fs::is_empty(s_ / "tmp")) << "the work copies outlived the run";
    EXPECT_EQ(files_under(s_ / "app"), before);
    for (const auto& [file, content] : given) EXPECT_TRUE(read_file(file) == content) << file << " was changed";

    // The kit's runner is not part of the application folder, yet the package carries it, so it
    // has to be signed as well. It is found from the launcher's place: two folders up, then
    // lib/zorvex.
    const fs::path runner = inputs.launcher.parent_path().parent_path() / "lib" / "zorvex" / "zorvex-run.dll";
    const std::map<std::string, std::string> files = unpacked(s_ / "first.exe");
    // Pairs each name in the package with the unsigned file it was made from, which is what
    // removing the signature has to give back.
    const std::pair<const char*, fs::path> signed_by_us[] = {
        {"zorvex-run.dll", runner}, {"bin\\tool.exe", inputs.interpreter}, {"bin\\plugins\\plug.dll", inputs.plug}};
    for (const auto& [name, original] : signed_by_us) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(files.contains(name));
        const std::string report = verify(files.at(name), "signed.bin");
        EXPECT_NE(report.find("Signature verification: ok"), std::string::npos) << report;
        // Works on the copy that verify() left in check/. The folder is deleted at the end of the
        // round, so the next name starts without the files of this one.
        const RunResult removed = run_program(
            {"osslsigncode", "remove-signature", "-in", s_ / "check" / "signed.bin", "-out", s_ / "check" / "removed.bin"});
        ASSERT_EQ(removed.exit_status, 0) << removed.out << removed.err;
        expect_original_back(read_file(s_ / "check" / "removed.bin"), read_file(original));
        fs::remove_all(s_ / "check");
    }
    // Compared whole: a second signature, or a new one in place of the vendor's, would change the
    // bytes.
    EXPECT_TRUE(files.at("bin\\vendor.dll") == read_file(key("vendor.dll"))) << "a signed DLL was signed again";
    EXPECT_EQ(files.at("data\\notes.dll"), "not a program");

    const RunResult inspect = run_packer({"inspect", s_ / "first.exe"});
    EXPECT_EQ(inspect.exit_status, 0) << inspect.out;
    // The four are the runner, tool.exe, plug.dll and vendor.dll; notes.dll is not among them. The
    // line break before "0 unsigned" ties the number to the start of a line, so that "10 unsigned"
    // would not match.
    for (const std::string line : {"signatures of the 4 programs and DLLs:\n",
                                   "  signed        'zorvex-run.dll' by 'CN=Zorvex Test Signer'\n",
                                   "  signed        'bin\\plugins\\plug.dll' by 'CN=Zorvex Test Signer'\n",
                                   "  signed        'bin\\tool.exe' by 'CN=Zorvex Test Signer'\n",
                                   "  signed        'bin\\vendor.dll' by 'CN=A Vendor'\n", "\n0 unsigned\n"}) {
        EXPECT_NE(inspect.out.find(line), std::string::npos) << line << "\n" << inspect.out;
    }

    const RunResult run = run_program({inputs.wine_run, s_ / "first.exe"});
    EXPECT_EQ(run.exit_status, 7) << run.out << run.err;
    EXPECT_NE(run.out.find("signed and running"), std::string::npos) << run.out;
}

// inspect without --sign-contents: the same files, unsigned but for the vendor's.
TEST_F(SignedContents, InspectCountsTheUnsigned) {
    make_application();
    ASSERT_EQ(package(s_ / "plain.exe", {}).exit_status, 0);
    const RunResult inspect = run_packer({"inspect", s_ / "plain.exe"});
    EXPECT_EQ(inspect.exit_status, 0) << inspect.out;
    EXPECT_NE(inspect.out.find("  unsigned      'bin\\tool.exe'\n"), std::string::npos) << inspect.out;
    // The runner, tool.exe and plug.dll; the vendor's DLL keeps the signature it came with.
    EXPECT_NE(inspect.out.find("\n3 unsigned\n"), std::string::npos) << inspect.out;
}

// A signature that does not verify is refused, or replaced when asked.
TEST_F(SignedContents, ABrokenSignatureIsRefusedOrReplaced) {
    make_application();
    std::string vendor = read_file(key("vendor.dll"));
    // One flipped bit changes the digest but leaves the headers and the certificate table
    // readable, so the file still counts as signed, with a signature that no longer fits.
    vendor[0x700] = static_cast<char>(vendor[0x700] ^ 1);  // in .text
    write_file(s_ / "app" / "bin" / "vendor.dll", vendor);
    // The logging signer is here for its log: were any file signed before the refusal, signer.log
    // would exist.
    const RunResult refused = package(s_ / "out.exe", signing(), logging_signer());
    EXPECT_EQ(refused.exit_status, 1) << refused.err;
    // Compared in full, so the path must be the one in the user's folder and not that of a work
    // copy.
    EXPECT_EQ(refused.err, "zorvex-pack: error: '" + (s_ / "app" / "bin" / "vendor.dll").string() +
                               "': its signature by 'CN=A Vendor' does not verify: its bytes are not those signed: "
                               "their SHA-256 digest differs from the signed one; --sign-contents=replace signs it "
                               "anew with your certificate\n");
    EXPECT_FALSE(fs::exists(s_ / "signer.log")) << "a file was signed before the refusal";

    std::vector<std::string> replacing = signing();
    replacing.back() = "--sign-contents=replace";
    const RunResult replaced = package(s_ / "out.exe", replacing);
    ASSERT_EQ(replaced.exit_status, 0) << replaced.err;
    // vendor.dll now has to chain to our certificate, which the vendor's signature could not do;
    // the signer's name in the report confirms the replacement.
    const std::string report = verify(unpacked(s_ / "out.exe").at("bin\\vendor.dll"), "vendor.dll");
    EXPECT_NE(report.find("Zorvex Test Signer"), std::string::npos) << report;
}

// A file too damaged to sign is refused before any file is signed, and one
// the tool fails on in one line with the tool's message; neither leaves an
// output or a work copy.
TEST_F(SignedContents, RefusalsLeaveNothing) {
    struct Case {
        const char* label;
        std::string plug;  // the content of bin/plugins/plug.dll
        std::string message;
        bool signed_before;  // whether signing had begun (the trial at least)
    };
    const std::string plug = read_file(inputs.plug);
    std::string no_directory = plug;
    // The count lies 108 bytes into the optional header of a 64-bit image, so this takes the
    // plug-in to be one. A count of 4 keeps the directories 0 to 3, and the certificate table is
    // number 4. Changing the low byte is enough while the count is below 256.
    no_directory[u32(plug, 0x3C) + 24 + 108] = 4;  // NumberOfRvaAndSizes: no certificate table
    const std::string plug_path = (s_ / "app" / "bin" / "plugins" / "plug.dll").string();
    const Case cases[] = {
        {"cut short", plug.substr(0, 60000),
         "'" + plug_path + "': cannot be signed: it is cut short (its headers describe ",
         false},
        {"no entry for a certificate table", no_directory,
         "'" + plug_path + "': cannot be signed: its headers have no entry for a certificate table", false},
        {"the tool fails", plug + "REFUSE-ME",
         "'" + plug_path + "': osslsigncode cannot sign it: Unrecognized file type: ", true},
    };
    make_application();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        write_file(plug_path, test.plug);
        // The script appends to the log, so one left by an earlier case would make this case look
        // as if signing had begun.
        fs::remove(s_ / "signer.log");
        const RunResult result = package(s_ / "out.exe", signing(), logging_signer());
        EXPECT_EQ(result.exit_status, 1) << result.err;
        EXPECT_TRUE(result.err.starts_with("zorvex-pack: error: " + test.message)) << result.err;
        // The script prints three lines when it fails. The packer has to pick the one that tells
        // the reason and leave out OpenSSL's error queue, which the next check looks for.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.find("40A037D2487F0000"), std::string::npos) << "OpenSSL's queue shows";
        EXPECT_FALSE(fs::exists(s_ / "out.exe"));
        EXPECT_TRUE(fs::is_empty(s_ / "tmp")) << "the work copies outlived the run";
        // In the cases refused beforehand no log may exist at all, though the runner and tool.exe
        // could have been signed: the files are checked before the first signing.
        EXPECT_EQ(fs::exists(s_ / "signer.log"), test.signed_before) << read_file(s_ / "signer.log");
    }
}

// An RFC 3161 time-stamping server on loopback: `openssl ts -reply` behind
// the least of HTTP, one connection at a time. The first `dropped`
// connections are closed unanswered, as an overloaded server does.
class TimestampServer {
public:
    // Writes what `openssl ts` needs, then opens the socket and starts the thread. The serial file
    // must exist before the first reply, and the certificate must carry timeStamping as a critical
    // extended key usage, or openssl refuses it as a time-stamping signer.
    TimestampServer(const fs::path& folder, int dropped) : folder_(folder), dropped_(dropped) {
        write_file(folder / "serial", "01\n");
        write_file(folder / "tsa.cnf", "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
                                       "serial = " + (folder / "serial").string() + "\n"
                                       "signer_cert = " + (folder / "tsa-cert.pem").string() + "\n"
                                       "signer_key = " + (folder / "tsa-key.pem").string() + "\n"
                                       "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                                       "digests = sha1, sha256, sha384, sha512\ness_cert_id_alg = sha256\n");
        const RunResult made = run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-subj",
                                            "/CN=Test Time Stamps", "-noenc", "-addext",
                                            "extendedKeyUsage=critical,timeStamping", "-keyout", folder / "tsa-key.pem",
                                            "-out", folder / "tsa-cert.pem"});
        EXPECT_EQ(made.exit_status, 0) << made.err;
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is left at 0, so the system picks a free one and getsockname writes it back
        // into the address. Tests running side by side therefore do not collide.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 64) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback socket";
        }
        port_ = ntohs(address.sin_port);
        // Last, because serve() uses the socket and the files made above. The socket listens
        // already, so a client that connects before the thread runs waits in the queue.
        thread_ = std::thread([this] { serve(); });
    }
    // The thread has to end before the socket is closed, as it may still be polling it. When idle
    // it notices the flag within one poll of 100 ms.
    ~TimestampServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int answered() const { return answered_; }

private:
    // Stops by itself after two minutes at most.
    void serve() {
        // Polls that time out are what is counted: 1200 of 100 ms make the two minutes, and time
        // spent answering is not included. The short timeout also lets the loop see stop_ soon.
        for (int waited = 0; !stop_ && waited < 1200;) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                ++waited;
                continue;
            }
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            // The constructor sets the count before the thread starts, and from then on just this
            // thread touches it, so it needs no atomic.
            if (dropped_ > 0) {
                --dropped_;
            } else {
                answer(connection);
            }
            close(connection);
        }
    }

    void answer(int connection) {
        std::string request;
        char buffer[4096];
        std::size_t body_at = std::string::npos, length = 0;
        // Reads until the headers are complete, then until the body is. With headers of 180 bytes
        // and a content length of 70 it stops at 250. The order of the two tests matters: body_at
        // is added to only once it holds a real position.
        while (body_at == std::string::npos || request.size() < body_at + length) {
            const ssize_t got = read(connection, buffer, sizeof buffer);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
            // Searches everything received so far, not just the last piece, since the blank line
            // may be split between two reads.
            if (body_at == std::string::npos && (body_at = request.find("\r\n\r\n")) != std::string::npos) {
                body_at += 4;
                std::string headers = request.substr(0, body_at);
                // Header names may come in any case, so a copy is lowered for the search. The
                // request itself stays as received, because its body is binary.
                std::transform(headers.begin(), headers.end(), headers.begin(), ::tolower);
                const std::size_t field = headers.find("content-length:");
                if (field == std::string::npos) return;
                // 15 is the length of "content-length:". stoul skips the space after it and stops
                // at the line's end.
                length = std::stoul(headers.substr(field + 15));
            }
        }
        // The file names are the same for every request, which works because connections are
        // answered one after another.
        write_file(folder_ / "query.tsq", request.substr(body_at, length));
        const RunResult reply = run_program({"openssl", "ts", "-reply", "-config", folder_ / "tsa.cnf", "-queryfile",
                                             folder_ / "query.tsq", "-out", folder_ / "reply.tsr"});
        if (reply.exit_status != 0) return;
        const std::string body = read_file(folder_ / "reply.tsr");
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // Counted once the whole response is written; dropped or failed requests are not, so
        // answered() is the number of stamps handed out.
        if (write(connection, response.data(), response.size()) == static_cast<ssize_t>(response.size())) ++answered_;
    }

    fs::path folder_;
    int dropped_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// Every signature, the package's and its files', carries a time stamp, also
// when the server drops the first request; a server that never answers is
// one line, status 5, after the retries.
TEST_F(SignedContents, EverySignatureIsTimeStamped) {
    make_application();
    fs::create_directories(s_ / "tsa");
    TimestampServer server(s_ / "tsa", 1);
    std::vector<std::string> options = signing();
    // The address goes last, so that the second half of the test can replace it through back().
    options.insert(options.end(), {"--sign-timestamp", server.url()});
    const RunResult result = package(s_ / "out.exe", options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // vendor.dll keeps its own signature and asks for no stamp, and the dropped first request does
    // not count. A number above 4 would mean stamps requested for something that is not shipped.
    EXPECT_EQ(server.answered(), 4) << "the runner, the program, the plug-in and the package";
    const RunResult inspect = run_packer({"inspect", s_ / "out.exe"});
    for (const char* name : {"'zorvex-run.dll'", "'bin\\plugins\\plug.dll'", "'bin\\tool.exe'"}) {
        EXPECT_NE(inspect.out.find(std::string(name) + " by 'CN=Zorvex Test Signer', time-stamped\n"), std::string::npos)
            << name << "\n" << inspect.out;
    }
    // Two roots are needed: cert.pem for the signature and tsa-cert.pem for its time stamp, as
    // both certificates are self-signed.
    const RunResult verify = run_program({"osslsigncode", "verify", "-CAfile", key("cert.pem"), "-TSA-CAfile",
                                          s_ / "tsa" / "tsa-cert.pem", "-in", s_ / "out.exe"});
    EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("Timestamp Server Signature verification: ok"), std::string::npos) << verify.out;

    options.back() = "http://127.0.0.1:9/";  // the discard port: closed
    const RunResult unanswered = package(s_ / "none.exe", options);
    EXPECT_EQ(unanswered.exit_status, 5) << unanswered.err;
    // The text after the colon is the reason the connection failed, which is left open here; the
    // number of attempts is fixed.
    EXPECT_TRUE(unanswered.err.starts_with("zorvex-pack: error: signing: the time-stamping server "
                                           "'http://127.0.0.1:9/' did not answer (asked 3 times): "))
        << unanswered.err;
    EXPECT_EQ(std::count(unanswered.err.begin(), unanswered.err.end(), '\n'), 1) << unanswered.err;
    EXPECT_FALSE(fs::exists(s_ / "none.exe"));
    // package() emptied the folder before this run too, so this covers the work copies of the
    // failed run alone.
    EXPECT_TRUE(fs::is_empty(s_ / "tmp"));
}

}  // namespace
}  // namespace zorvex::testing
