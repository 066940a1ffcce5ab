// Signed packages (by osslsigncode afterwards or by `exe` itself) verify, run
// under Wine with the status passed through, and inspect still reads them.
#include <gtest/gtest.h>

#include <regex>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "image_inputs.h"
#include "pe_reader.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

constexpr const char* password = "correct horse";
constexpr const char* password_variable = "ZORVEX_TEST_SIGNING_PASSWORD";

class SignedPackages : public ::testing::Test {
protected:
    // One certificate for every test: an encrypted PEM key and the same pair as PKCS#12.
    static void SetUpTestSuite() {
        keys_ = new ScratchFolder;
        const ScratchFolder& k = *keys_;
        write_file(k / "app" / "readme.txt", "hello");
        write_file(k / "password.txt", std::string(password) + "\n");
        const RunResult certificate =
            run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-subj", "/CN=Zorvex Test Signer",
                         "-keyout", k / "key.pem", "-out", k / "cert.pem", "-passout", std::string("pass:") + password});
        ASSERT_EQ(certificate.exit_status, 0) << certificate.err;
        const RunResult bundle = run_program({"openssl", "pkcs12", "-export", "-in", k / "cert.pem", "-inkey",
                                              k / "key.pem", "-out", k / "cert.p12", "-passin",
                                              std::string("pass:") + password, "-passout", std::string("pass:") + password});
        ASSERT_EQ(bundle.exit_status, 0) << bundle.err;
        // Another signer's pair, its key not encrypted.
        const RunResult other = run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-subj",
                                             "/CN=Another Signer", "-noenc", "-keyout", k / "other-key.pem", "-out",
                                             k / "other-cert.pem"});
        ASSERT_EQ(other.exit_status, 0) << other.err;
        write_file(k / "wrong-password.txt", "not the password 4711\n");
    }
    static void TearDownTestSuite() { delete keys_; }

    static fs::path key(const char* name) { return *keys_ / name; }

    RunResult package(const fs::path& out, const std::vector<std::string>& options, const std::string& wrapper = "") {
        std::vector<std::string> arguments = {"exe", inputs.library, key("app"), "-o", out, "--product", "Signed",
                                              "--level", "1", "-q"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return run_packer(arguments, wrapper);
    }

    static inline ScratchFolder* keys_ = nullptr;
    ScratchFolder scratch_;
};

TEST_F(SignedPackages, VerifyRunAndInspect) {
    const std::string with_password = std::string("env ") + password_variable + "='" + password + "'";
    const fs::path unsigned_exe = scratch_ / "unsigned.exe";
    ASSERT_EQ(package(unsigned_exe, {}).exit_status, 0);
    const std::pair<std::string, std::function<RunResult(const fs::path&)>> routes[] = {
        {"osslsigncode after packing",
         [&](const fs::path& out) {
             return run_program({"osslsigncode", "sign", "-certs", key("cert.pem"), "-key", key("key.pem"), "-readpass",
                                 key("password.txt"), "-h", "sha256", "-in", unsigned_exe, "-out", out});
         }},
        {"exe with a certificate, a key and a password file",
         [&](const fs::path& out) {
             return package(out, {"--sign-cert", key("cert.pem"), "--sign-key", key("key.pem"), "--sign-password-file",
                                  key("password.txt")});
         }},
        {"exe with PKCS#12 and a password in the environment",
         [&](const fs::path& out) {
             return package(out, {"--sign-pkcs12", key("cert.p12"), "--sign-password-env", password_variable},
                            with_password);
         }},
    };
    for (const auto& [route, sign] : routes) {
        SCOPED_TRACE(route);
        const fs::path signed_exe = scratch_ / "signed.exe";
        const RunResult signing = sign(signed_exe);
        ASSERT_EQ(signing.exit_status, 0) << signing.out << signing.err;

        const RunResult verify = run_program({"osslsigncode", "verify", "-CAfile", key("cert.pem"), "-in", signed_exe});
        EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;
        EXPECT_NE(verify.out.find("Number of verified signatures: 1"), std::string::npos) << verify.out;
        const PeFile image(read_file(signed_exe));
        EXPECT_NE(image.directory_size(4), 0u) << "no certificate table";
        // osslsigncode computes the image checksum itself, an independent check:
        // it names one checksum when the stored one is right, both when not.
        std::smatch checksum;
        ASSERT_TRUE(std::regex_search(verify.out, checksum, std::regex("PE checksum *: *([0-9A-Fa-f]+)")))
            << verify.out;
        EXPECT_EQ(verify.out.find("Calculated PE checksum"), std::string::npos) << verify.out;
        EXPECT_EQ(std::stoul(checksum[1].str(), nullptr, 16), image.stored_checksum());

        const RunResult run = run_program({inputs.wine_run, signed_exe, "--exit", "7"});
        EXPECT_EQ(run.exit_status, 7) << run.out << run.err;

        const RunResult inspect = run_packer({"inspect", signed_exe});
        EXPECT_EQ(inspect.exit_status, 0) << inspect.out << inspect.err;
        EXPECT_NE(inspect.out.find("result: decodes cleanly"), std::string::npos) << inspect.out;

        // The signature belongs to the file: one cut short inside it is reported.
        const std::string bytes = read_file(signed_exe);
        write_file(scratch_ / "cut.exe", bytes.substr(0, bytes.size() - 100));
        const RunResult cut = run_packer({"inspect", scratch_ / "cut.exe"});
        EXPECT_EQ(cut.exit_status, 1) << cut.out << cut.err;
        EXPECT_NE(cut.out.find("(100 missing)"), std::string::npos) << cut.out;
        fs::remove(signed_exe);
        fs::remove(scratch_ / "cut.exe");
    }
}

// With SOURCE_DATE_EPOCH the signing time is fixed too: signed packages of
// the same input are the same bytes.
TEST_F(SignedPackages, ReproducibleWithSourceDateEpoch) {
    const std::vector<std::string> signing = {"--sign-cert", key("cert.pem"), "--sign-key", key("key.pem"),
                                              "--sign-password-file", key("password.txt")};
    for (const char* name : {"first.exe", "second.exe"}) {
        const RunResult result = package(scratch_ / name, signing, "env SOURCE_DATE_EPOCH=1700000000");
        ASSERT_EQ(result.exit_status, 0) << result.err;
    }
    EXPECT_TRUE(read_file(scratch_ / "first.exe") == read_file(scratch_ / "second.exe"));
}

// From a terminal (script gives the packer one), an encrypted key without a
// password: osslsigncode runs in a session of its own, with no terminal to
// ask on, so the terminal shows the packer's one-line refusal alone and no
// "Enter PEM pass phrase:".
TEST_F(SignedPackages, NeverAsksOnTheTerminal) {
    const auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string command = quoted(ZORVEX_PACK_PATH);
    for (const std::string& word : {std::string("exe"), inputs.library.string(), key("app").string(), std::string("-o"),
                                    (scratch_ / "out.exe").string(), std::string("--product"), std::string("Signed"),
                                    std::string("-q"), std::string("--sign-cert"), key("cert.pem").string(),
                                    std::string("--sign-key"), key("key.pem").string()}) {
        command += " " + quoted(word);
    }
    const RunResult result = run_program({"timeout", "60", "script", "-qec", command, "/dev/null"});
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    EXPECT_EQ(result.out.find("pass phrase"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("signing: the signing key '" + key("key.pem").string() + "' is encrypted"),
              std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(scratch_ / "out.exe"));
}

// A signing mistake is found by a trial signing before the work and told in
// one line, status 1; what no input explains (here an unreachable
// time-stamping server, asked only for the package, three times) is one
// line too, status 5. Either leaves no output and never shows the password.
TEST_F(SignedPackages, FailedSigningLeavesNoOutput) {
    const std::string wrong = "not the password 4711";
    struct Case {
        std::vector<std::string> options;
        std::string wrapper;
        int status;
        std::string message;  // "{keys}" stands for the keys' folder
    };
    const std::vector<std::string> right_pair = {"--sign-cert", key("cert.pem"), "--sign-key", key("key.pem")};
    const auto with = [](std::vector<std::string> options, const std::vector<std::string>& more) {
        options.insert(options.end(), more.begin(), more.end());
        return options;
    };
    const Case cases[] = {
        {{"--sign-pkcs12", key("cert.p12"), "--sign-password-env", password_variable},
         std::string("env ") + password_variable + "='" + wrong + "'", 1,
         "signing: the PKCS#12 file '{keys}/cert.p12' cannot be opened: the password given does not open it"},
        {with(right_pair, {"--sign-password-file", key("wrong-password.txt")}), "", 1,
         "signing: the signing key '{keys}/key.pem' cannot be opened with the password given"},
        {right_pair, "", 1,
         "signing: the signing key '{keys}/key.pem' is encrypted: give its password with --sign-password-file or "
         "--sign-password-env"},
        {{"--sign-cert", key("other-cert.pem"), "--sign-key", key("key.pem"), "--sign-password-file",
          key("password.txt")},
         "", 1,
         "signing: the signing key '{keys}/key.pem' does not belong to the certificate '{keys}/other-cert.pem': their "
         "public keys differ"},
        {{"--sign-cert", key("other-key.pem"), "--sign-key", key("other-key.pem")}, "", 1,
         "signing: the signing certificate '{keys}/other-key.pem' holds no certificate"},
        {{"--sign-cert", key("other-cert.pem"), "--sign-key", key("other-cert.pem")}, "", 1,
         "signing: the signing key '{keys}/other-cert.pem' cannot be read as a private key"},
        {with(right_pair, {"--sign-password-file", key("password.txt"), "--sign-timestamp", "http://127.0.0.1:9/"}), "",
         5, "signing: the time-stamping server 'http://127.0.0.1:9/' did not answer (asked 3 times): "},
    };
    for (const auto& [options, wrapper, status, message_template] : cases) {
        std::string message = message_template;
        for (std::size_t at; (at = message.find("{keys}")) != std::string::npos;) message.replace(at, 6, keys_->path().string());
        SCOPED_TRACE(message);
        const RunResult result = package(scratch_ / "out.exe", options, wrapper);
        EXPECT_EQ(result.exit_status, status) << result.err;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.find(wrong), std::string::npos) << "the password shows";
        EXPECT_EQ(result.err.find(password), std::string::npos) << "the password shows";
        EXPECT_FALSE(fs::exists(scratch_ / "out.exe"));
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 0);
    }
}

// Stands in for osslsigncode: records its process id and signs nothing, for
// as long as the test takes to kill the packer.
constexpr const char* slow_signer = R"(#!/bin/sh
echo $$ > "$ZORVEX_TEST_SIGNER_PID.tmp" && mv "$ZORVEX_TEST_SIGNER_PID.tmp" "$ZORVEX_TEST_SIGNER_PID"
exec sleep 60
)";

// kill -9 gives the packer no chance to clean up: the password was never in
// a file, so none is left, and osslsigncode ends with the packer.
TEST_F(SignedPackages, KilledWhileSigningLeavesNoPasswordAndNoSigner) {
    write_file(scratch_ / "tools" / "osslsigncode", slow_signer);
    fs::permissions(scratch_ / "tools" / "osslsigncode", fs::perms::owner_all);
    fs::create_directories(scratch_ / "tmp");
    const fs::path signer_pid = scratch_ / "signer.pid";
    const StartedProgram run = start_program(
        {ZORVEX_PACK_PATH, "exe", inputs.library, key("app"), "-o", scratch_ / "out.exe", "--product", "Signed", "--level",
         "1", "--sign-pkcs12", key("cert.p12"), "--sign-password-env", password_variable},
        {"TMPDIR=" + (scratch_ / "tmp").string(), "PATH=" + (scratch_ / "tools").string() + ":/usr/bin:/bin",
         "ZORVEX_TEST_SIGNER_PID=" + signer_pid.string(), std::string(password_variable) + "=" + password},
        scratch_ / "err");
    for (int i = 0; i < 1200 && !fs::exists(signer_pid) && is_running(run.process); ++i) usleep(50 * 1000);
    ASSERT_TRUE(fs::exists(signer_pid)) << read_file(scratch_ / "err");
    const pid_t signer = std::stoi(read_file(signer_pid));
    kill(run.process, SIGKILL);
    EXPECT_EQ(run.wait(), -SIGKILL);
    for (int i = 0; i < 100 && is_running(signer); ++i) usleep(50 * 1000);
    const bool signer_ran_on = is_running(signer);
    if (signer_ran_on) kill(signer, SIGKILL);
    EXPECT_FALSE(signer_ran_on) << "osslsigncode outlived the packer";
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(entry.path()).find(password), std::string::npos) << entry.path() << " holds the password";
        }
    }
}

}  // namespace
}  // namespace zorvex::testing
