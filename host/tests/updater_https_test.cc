// The updater service end to end over HTTPS on loopback: a SoupServer with a
// certificate from a CA made for the test, artifacts signed with minisign.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/services/updater_service.h"
#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "core/util/base64.h"
#include "core/util/worker_pool.h"
#include "platform/linux/system_trust.h"
#include "support/https_server.h"
#include "support/recording_sink.h"
#include "support/test_support.h"

namespace kinora {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

using test::HttpsServer;
using test::Route;
using test::slurp;
using test::spit;

// Drives the updater commands through a real CommandBridge against a loopback server, with each
// test deciding what the server answers. Keys and certificates are made once for the suite, while
// the server and the install folder, holding a small text file as the executable, are new for each
// test. A typical test publishes a signed artifact and its manifest, builds a bridge, calls check
// for a resource id, and passes that id to a download command. It then compares the answer with
// the sink's events, the server's request log and the files left in the install folder. A route
// must be set before the check or download that is meant to see it.
std::string b64(std::string_view bytes) { return base64_encode(bytes); }

// The command's output is discarded, so its text in the failure message is the only clue.
// ASSERT_EQ leaves this helper alone: the caller goes on with its next step after a failed
// command.
void run(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << command;
}

// Directory iteration has no fixed order, so the names are sorted to let tests compare them with
// ElementsAre.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Turns the bridge's callback into a blocking call. The promise is shared with the callback
// because an answer may still arrive after the wait has given up and this frame is gone. A command
// that never answers becomes an error result after 60 seconds instead of a hung test run.
CallResult call(const CommandBridge& bridge, std::string_view name, const Json& args) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto future = promise->get_future();
  bridge.dispatch(name, args, [promise](CallResult r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return std::unexpected("test: no answer within 60 s");
  }
  return future.get();
}

// What the default endpoint in make_bridge becomes with `linux` for the target and `x86_64` for
// the architecture. Together with the `linux-x86_64` manifest entry it ties these tests to that
// platform.
const char* kManifestPath = "/pcapp/linux/x86_64/manifest.json";

// Keys, certificates and artifacts shared by the suite.
struct Material {
  // Also the parent of every test's install folder, so removing it at the end sweeps up whatever a
  // test left behind.
  fs::path dir;
  // Base64 of the whole release.pub file as minisign wrote it, not just of the key line inside.
  std::string release_pub_b64;
  // Artifacts signed with release_key match the public key given to the bridge; other_key makes
  // signatures that are well formed but come from the wrong signer.
  fs::path release_key, other_key;
};
// Set by SetUpTestSuite and freed by TearDownTestSuite, so it is valid only while the suite's
// tests run.
Material* material = nullptr;

class UpdaterHttps : public ::testing::Test {
 protected:
  // A death test's child runs the suite again and never reaches its end, so
  // it takes the parent's folder (handed down in the environment) instead
  // of making one it could not remove.
  static constexpr const char* kMaterialVar = "KINORA_UPDATER_TEST_MATERIAL";

  static void SetUpTestSuite() {
    material = new Material;
    // The inherited folder already holds every file, so only the paths and the public key are read
    // back. Making new keys here would leave the child with material its parent does not share.
    if (const char* inherited = std::getenv(kMaterialVar)) {
      material->dir = inherited;
      material->release_pub_b64 = b64(slurp(material->dir / "release.pub"));
      material->release_key = material->dir / "release.key";
      material->other_key = material->dir / "other.key";
      return;
    }
    // mkdtemp replaces the X characters in place, hence a writable array and not a string literal.
    char tmpl[] = "/tmp/kinora-updater-https-XXXXXX";
    material->dir = ::mkdtemp(tmpl);
    ::setenv(kMaterialVar, material->dir.c_str(), 1);
    const std::string d = "cd " + material->dir.string() + " && ";
    // Shared by the CA and the server certificate: a new P-256 key, left unencrypted by -nodes so
    // that openssl never stops to ask for a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    run(d + "openssl req -x509" + ec +
        "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Kinora updater test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    run(d + "openssl req" + ec + "-keyout server.key -out server.csr -subj /CN=127.0.0.1");
    // The subject alternative names cover both ways the tests name the server: the loopback
    // address, and `localhost`, which the bundle trust test uses as its identity.
    spit(material->dir / "server.ext",
         "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
         "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run(d +
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile server.ext");
    // -W makes the secret keys without a password, so the signing in publish() runs without a
    // prompt.
    run(d + "minisign -G -W -p release.pub -s release.key");
    run(d + "minisign -G -W -p other.pub -s other.key");
    material->release_pub_b64 = b64(slurp(material->dir / "release.pub"));
    material->release_key = material->dir / "release.key";
    material->other_key = material->dir / "other.key";
  }

  static void TearDownTestSuite() {
    fs::remove_all(material->dir);
    ::unsetenv(kMaterialVar);
    delete material;
    material = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(HasFailure()) << "suite set-up failed";
    // A new server per test starts with an empty request log, which the tests that count requests
    // rely on.
    server =
        std::make_unique<HttpsServer>(material->dir / "server.pem", material->dir / "server.key");
    ASSERT_TRUE(server->base().starts_with("https://")) << server->base();
    std::string tmpl = (material->dir / "install-XXXXXX").string();
    // mkdtemp writes the final name into tmpl, and install_dir takes its copy from the returned
    // pointer. The folder lies inside the material folder.
    install_dir = ::mkdtemp(tmpl.data());
    target = install_dir / "kinora";
    // Tests that expect a refused update compare the file with exactly this text to show that it
    // was not replaced.
    spit(target, "the running version");
  }

  void TearDown() override { fs::remove_all(install_dir); }

  // Builds a bridge with the updater registered for this test's install folder. An empty endpoint
  // selects the test server, and a cap of 0 leaves the limit in UpdaterHooks at its default.
  // Without trust_test_ca the configuration names no CA file, so the server's certificate has no
  // known issuer.
  std::unique_ptr<CommandBridge> make_bridge(bool trust_test_ca = true, std::string endpoint = "",
                                             uint64_t max_download_bytes = 0) {
    if (endpoint.empty()) endpoint = server->base() + "/pcapp/{{target}}/{{arch}}/manifest.json";
    std::map<std::string, std::string> env = {
        {"KINORA_UPDATE_ENDPOINT", endpoint},
        {"KINORA_UPDATE_PUBKEY", material->release_pub_b64},
    };
    if (trust_test_ca) env["KINORA_CA_FILE"] = (material->dir / "ca.pem").string();
    // Settings come from the map alone and not from the process environment, so variables set on
    // the developer's machine cannot leak in through this lookup. The map is captured by value,
    // which keeps the lookup valid on its own.
    AppConfig config = build_app_config([env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    // The bridge gets the sink that the fixture holds at this moment. A test that wants its own
    // sink must assign it before calling make_bridge.
    auto bridge = std::make_unique<CommandBridge>(PagePermissions::for_config(config), sink);
    UpdaterHooks hooks;
    // Only records that the updater reached the hand-over; failure tests expect the flag to stay
    // false.
    hooks.release_for_exit = [this] { released = true; };
    hooks.argv = {target.string()};
    hooks.executable = target;
    if (max_download_bytes) hooks.max_download_bytes = max_download_bytes;
    register_updater_service(*bridge, config, pool, std::move(hooks));
    return bridge;
  }

  // Publishes `content` signed with `key` and a manifest pointing at it.
  void publish(const std::string& version, const std::string& content, const fs::path& key,
               bool chunked = false) {
    // Every call overwrites the same file and its .minisig. Both stay on disk afterwards, and some
    // tests read the signature again to build manifests of their own, so they must call publish
    // first.
    fs::path file = material->dir / "artifact.bin";
    spit(file, content);
    run("minisign -S -s " + key.string() + " -m " + file.string() + " -x " + file.string() +
        ".minisig");
    // The manifest carries the complete signature file in base64, the same form as the public key
    // in the configuration.
    std::string signature = b64(slurp(file.string() + ".minisig"));
    // With `chunked` the body is sent without a Content-Length, so the client cannot know its size
    // in advance.
    server->set("/artifacts/kinora", Route{200, content, "application/octet-stream", chunked});
    // The Windows entry points to a host under the reserved `.invalid` domain, which never
    // resolves. Picking the wrong platform would therefore show up as a failure.
    Json manifest = {
        {"version", version},
        {"notes", "Notes for " + version},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server->base() + "/artifacts/kinora"}, {"signature", signature}}},
          {"windows-x86_64", {{"url", "https://elsewhere.invalid/x"}, {"signature", "x"}}}}}};
    server->set(kManifestPath, Route{200, manifest.dump()});
  }

  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  // Bridges are locals of the test bodies, so they are destroyed before this pool that their
  // updater service was registered with.
  WorkerPool pool{2};
  std::unique_ptr<HttpsServer> server;
  fs::path install_dir, target;
  // Atomic because the hook that sets it may run on another thread than the test that reads it.
  std::atomic<bool> released = false;
};

TEST_F(UpdaterHttps, OffersANewerVersionAndSendsTheHeaders) {
  // The leading `v` tests normalisation: the answer's `version` is expected as 0.5.7, while
  // `rawJson` keeps the manifest's v0.5.7.
  publish("v0.5.7", "artifact", material->release_key);
  auto bridge = make_bridge();
  // The arrays are spelled out because nlohmann's brace syntax would turn a list of string and
  // value pairs into an object.
  auto r = call(*bridge, "plugin:updater|check",
                {{"headers", Json::array({Json::array({"X-Kinora-Test", "yes"})})}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["available"], true);
  EXPECT_EQ((*r)["currentVersion"], "0.5.6");
  EXPECT_EQ((*r)["version"], "0.5.7");
  EXPECT_EQ((*r)["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ((*r)["body"], "Notes for v0.5.7");
  EXPECT_EQ((*r)["rawJson"]["version"], "v0.5.7");
  ASSERT_TRUE((*r)["rid"].is_number_unsigned());

  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, kManifestPath);
  EXPECT_EQ(seen[0].headers["Accept"], "application/json");
  EXPECT_EQ(seen[0].headers["User-Agent"], "kinora-updater/0.5.6");
  EXPECT_EQ(seen[0].headers["X-Kinora-Test"], "yes");

  // The handle is released once.
  Json rid = (*r)["rid"];
  EXPECT_TRUE(call(*bridge, "plugin:resources|close", {{"rid", rid}}));
  auto again = call(*bridge, "plugin:resources|close", {{"rid", rid}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "resource id " + rid.dump() + " is invalid");
  // A closed handle is unknown to the updater's own commands too, with the same error as a second
  // close.
  auto download =
      call(*bridge, "plugin:updater|download", {{"rid", rid}, {"onEvent", {{"__channel", 1}}}});
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), "resource id " + rid.dump() + " is invalid");
}

TEST_F(UpdaterHttps, SameOrOlderVersionIsNoUpdate) {
  auto bridge = make_bridge();
  // Four ways of not being newer than 0.5.6: equal, older, equal with build metadata, which
  // semantic versioning ignores when ordering, and a pre-release, which ranks below its release.
  for (const char* version : {"0.5.6", "v0.5.5", "0.5.6+build.7", "0.5.6-rc.1"}) {
    publish(version, "artifact", material->release_key);
    auto r = call(*bridge, "plugin:updater|check", Json::object());
    ASSERT_TRUE(r) << version << ": " << r.error();
    // Compares the whole object, so an answer that also carried a resource id or a version would
    // fail.
    EXPECT_EQ(*r, (Json{{"available", false}})) << version;
  }
}

TEST_F(UpdaterHttps, StatusesOtherThanSuccess) {
  auto bridge = make_bridge();
  // 204 is the server's way to say there is no update, so it gives a normal answer and not an
  // error.
  server->set(kManifestPath, Route{204, ""});
  auto none = call(*bridge, "plugin:updater|check", Json::object());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, (Json{{"available", false}}));

  // The body offers 9.9.9, so a client that parsed it despite the status would report an update.
  // The 302 is set without a target and must fail like the other statuses.
  for (unsigned status : {404u, 500u, 302u}) {
    server->set(kManifestPath, Route{status, "{\"version\":\"9.9.9\"}"});
    auto r = call(*bridge, "plugin:updater|check", Json::object());
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(), "Could not fetch a valid release JSON from the remote") << status;
  }
}

TEST_F(UpdaterHttps, ManifestProblemsAreReported) {
  auto bridge = make_bridge();
  struct Case {
    std::string body;
    const char* error;
  };
  // Each body breaks one rule. The dated one is otherwise complete, with its address and
  // signature, so only the date can be at fault. Errors are matched as substrings because the JSON
  // parser's own message follows the first prefix.
  const Case cases[] = {
      {"{\"version\": \"9.9.9\", \"platforms\": {", "invalid release JSON: "},
      {R"({"version":"0.5.7","pub_date":"yesterday at noon","url":"u","signature":"s"})",
       "`pub_date` \"yesterday at noon\" is not an RFC 3339 date-time"},
      {R"({"notes":"no version"})", "missing field `version`"},
      // The top-level pair does not stand in for a missing platform entry.
      {R"({"version":"v0.5.7","url":"https://x/a","signature":"s",
           "platforms":{"windows-x86_64":{"url":"https://x/w","signature":"s"}}})",
       "the release JSON has no `platforms` entry for linux-x86_64"},
  };
  for (const auto& c : cases) {
    server->set(kManifestPath, Route{200, c.body});
    auto r = call(*bridge, "plugin:updater|check", Json::object());
    ASSERT_FALSE(r) << c.body;
    EXPECT_THAT(r.error(), HasSubstr(c.error));
  }
}

TEST_F(UpdaterHttps, OnlyTrustedServersAreBelieved) {
  publish("0.5.7", "artifact", material->release_key);
  auto untrusted = make_bridge(false);
  auto r = call(*untrusted, "plugin:updater|check", Json::object());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("error sending request for url (" + server->base()));
  // The TLS handshake fails before any HTTP request is sent, so the server has nothing to log.
  EXPECT_TRUE(server->requests().empty());

  // Plain HTTP is refused before any request.
  auto plain = make_bridge(true, "http://127.0.0.1:1/{{target}}.json");
  auto p = call(*plain, "plugin:updater|check", Json::object());
  ASSERT_FALSE(p);
  // The error shows the address after the template was filled in: `{{target}}.json` has become
  // `linux.json`.
  EXPECT_EQ(p.error(), "the update endpoint must use https: http://127.0.0.1:1/linux.json");
}

// The system trust the host installs reads its bundle for each check: a
// chain is accepted only when the bundle holds its CA, and an unreadable
// bundle refuses rather than accepts.
TEST_F(UpdaterHttps, TheBundleTrustAcceptsOnlyWhatItsBundleHolds) {
  GError* error = nullptr;
  // server.pem holds the server's certificate without its issuer, so the CA must come from the
  // bundle under test.
  GTlsCertificate* chain =
      g_tls_certificate_new_from_file((material->dir / "server.pem").c_str(), &error);
  ASSERT_TRUE(chain) << error->message;
  // The host name is checked against the certificate's alternative names; the port plays no part
  // in that.
  GSocketConnectable* identity = g_network_address_new("localhost", 443);
  // Opens a new database for each bundle and returns the verification flags, where 0 means that no
  // problem was found. The GError is dropped because a failed verification call also shows up as a
  // nonzero flag.
  auto verify = [&](const fs::path& bundle) {
    GTlsDatabase* db = platform::new_transient_trust_database(bundle.c_str());
    GError* e = nullptr;
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(db, chain, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &e);
    g_clear_error(&e);
    g_object_unref(db);
    return flags;
  };
  EXPECT_EQ(verify(material->dir / "ca.pem"), 0);
  // A bundle of other CAs: the system's own.
  EXPECT_EQ(verify("/etc/ssl/certs/ca-certificates.crt"), G_TLS_CERTIFICATE_UNKNOWN_CA);
  // Only asks for some refusal, without fixing which flag a missing bundle produces.
  EXPECT_NE(verify(material->dir / "no-such-bundle.pem"), 0);
  g_object_unref(identity);
  g_object_unref(chain);
}

TEST_F(UpdaterHttps, TimeoutAndProxyFromTheCaller) {
  Route stalled;
  stalled.stall = true;
  server->set(kManifestPath, stalled);
  auto bridge = make_bridge();
  // The timeout is in milliseconds: 300 here comes back as `300 ms` in the error, long before the
  // 60 seconds that call() waits.
  auto r = call(*bridge, "plugin:updater|check", {{"timeout", 300}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("timed out after 300 ms"));

  // A proxy that does not exist: the request goes there, not to the server.
  server->set(kManifestPath, Route{204, ""});
  // The stalled request may already be in the log, so the proxy check compares with this count and
  // not with zero.
  size_t before = server->requests().size();
  auto proxied = call(*bridge, "plugin:updater|check", {{"proxy", "http://127.0.0.1:1"}});
  ASSERT_FALSE(proxied);
  EXPECT_EQ(server->requests().size(), before);

  auto bad = call(*bridge, "plugin:updater|check", {{"headers", "X: y"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `headers` for command `plugin:updater|check`: invalid type: string \"X: "
            "y\", expected a list of [name, value] pairs");
  // The line break would end X-A and start a second header, X-B, in the request. The value is
  // refused, and the error names the header without repeating the value.
  auto injected = call(*bridge, "plugin:updater|check",
                       {{"headers", Json::array({Json::array({"X-A", "1\r\nX-B: 2"})})}});
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error(), "invalid value for header X-A");
}

// A caller's timeout of any size is a long wait, not an overflow that
// times the request out at once.
TEST_F(UpdaterHttps, HugeTimeoutsAreALongWait) {
  server->set(kManifestPath, Route{204, ""});
  auto bridge = make_bridge();
  // The last two values overflow a signed 64-bit count only once converted to microseconds.
  // 9'223'372'036'854'776 ms is the smallest that does: times 1000 it ends in 776'000, while
  // INT64_MAX ends in 775'807.
  const Json timeouts[] = {Json(INT64_MAX), Json(UINT64_MAX), Json(int64_t{9'300'000'000'000'000}),
                           Json(int64_t{9'223'372'036'854'776})};
  for (const Json& timeout : timeouts) {
    auto r = call(*bridge, "plugin:updater|check", {{"timeout", timeout}});
    ASSERT_TRUE(r) << timeout.dump() << ": " << r.error();
    EXPECT_EQ(*r, (Json{{"available", false}})) << timeout.dump();
  }
}

// The manifest's version is not signed: a manifest that came over plain
// HTTP could offer anything. Its requests and their redirects stay on https;
// so do the download's.
TEST_F(UpdaterHttps, RedirectsNeverLeaveHttps) {
  HttpsServer plain("", "");
  ASSERT_TRUE(plain.base().starts_with("http://")) << plain.base();
  publish("0.5.7", "artifact", material->release_key);
  // The plain server would offer a newer version, and the same artifact.
  Json downgrade = {{"version", "9.9.9"},
                    {"platforms",
                     {{"linux-x86_64",
                       {{"url", server->base() + "/artifacts/kinora"},
                        {"signature", b64(slurp(material->dir / "artifact.bin.minisig"))}}}}}};
  plain.set("/manifest.json", Route{200, downgrade.dump()});
  plain.set("/artifacts/kinora", Route{200, "artifact", "application/octet-stream"});
  auto bridge = make_bridge(true, server->base() + "/start.json");

  // The redirect statuses differ in how they treat the request method, but the rule about the
  // scheme must hold for each of them.
  for (unsigned status : {301u, 302u, 303u, 307u, 308u}) {
    server->redirect("/start.json", status, plain.base() + "/manifest.json");
    auto r = call(*bridge, "plugin:updater|check", Json::object());
    ASSERT_FALSE(r) << status << ": " << r->dump();
    EXPECT_THAT(r.error(), HasSubstr("refused a redirect to a non-https address: " + plain.base() +
                                     "/manifest.json"))
        << status;
  }
  // The error text alone would not prove that nothing was sent; the plain server's empty log does.
  EXPECT_TRUE(plain.requests().empty());

  // Within https a redirect is followed, for the manifest and the download.
  server->redirect("/start.json", 302, kManifestPath);
  auto found = call(*bridge, "plugin:updater|check", Json::object());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["version"], "0.5.7");
  Json manifest = (*found)["rawJson"];
  // Publishes the same manifest with another artifact address and returns the id from a new check,
  // or null if that check failed. The signature can stay, since it covers the artifact's bytes and
  // not its address. EXPECT is used because ASSERT cannot return from a lambda that yields a
  // value.
  auto with_artifact_at = [&](const std::string& path) {
    manifest["platforms"]["linux-x86_64"]["url"] = server->base() + path;
    server->set(kManifestPath, Route{200, manifest.dump()});
    auto f = call(*bridge, "plugin:updater|check", Json::object());
    EXPECT_TRUE(f) << f.error();
    return f ? (*f)["rid"] : Json();
  };
  server->redirect("/artifacts/moved", 302, server->base() + "/artifacts/kinora");
  auto ok = call(*bridge, "plugin:updater|download",
                 {{"rid", with_artifact_at("/artifacts/moved")}, {"onEvent", {{"__channel", 4}}}});
  ASSERT_TRUE(ok) << ok.error();
  // A finished download has a handle of its own, different from the one check gave. Closing it
  // removes the downloaded file, which the folder comparison at the end depends on.
  ASSERT_TRUE(call(*bridge, "plugin:resources|close", {{"rid", *ok}}));

  server->redirect("/artifacts/to-plain", 302, plain.base() + "/artifacts/kinora");
  auto refused =
      call(*bridge, "plugin:updater|download",
           {{"rid", with_artifact_at("/artifacts/to-plain")}, {"onEvent", {{"__channel", 5}}}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("refused a redirect to a non-https address: " +
                                         plain.base() + "/artifacts/kinora"));
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_THAT(names_in(install_dir), ::testing::ElementsAre("kinora"));
}

// Every address the manifest names is hostile input: only https is fetched,
// anything else makes the manifest unusable before any request.
TEST_F(UpdaterHttps, ManifestAddressesOtherThanHttpsAreRefused) {
  publish("0.5.7", "artifact", material->release_key);
  auto bridge = make_bridge();
  const std::string good = server->base() + "/artifacts/kinora";
  const std::string host = good.substr(std::string("https://").size());
  // Most entries are small changes to an address that works, so a refusal must come from the
  // change itself. They include leading blanks and control characters and a trailing newline,
  // which lenient URL parsers strip, a missing `//`, and addresses with no scheme at all.
  const std::string cases[] = {
      "javascript:alert(1)",
      "JavaScript:alert(1)",
      "data:application/octet-stream;base64,AAAA",
      "file:///bin/sh",
      "FILE:///bin/sh",
      "kinora://update",
      "blob:" + good,
      "http://" + host,
      "HTTP://" + host,
      " " + good,
      "\t" + good,
      std::string("\x01") + good,
      good + "\n",
      "https:" + host,
      "//" + host,
      "/artifacts/kinora",
      "",
  };
  // The signature is the real one for the published artifact, which leaves the address as the only
  // thing wrong with the manifest.
  Json manifest = {
      {"version", "0.5.7"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", ""}, {"signature", b64(slurp(material->dir / "artifact.bin.minisig"))}}}}}};
  for (const auto& url : cases) {
    manifest["platforms"]["linux-x86_64"]["url"] = url;
    server->set(kManifestPath, Route{200, manifest.dump()});
    size_t before = server->requests().size();
    auto r = call(*bridge, "plugin:updater|check", Json::object());
    ASSERT_FALSE(r) << Json(url).dump();
    EXPECT_EQ(r.error(),
              "the update's download address is not an https address: " + Json(url).dump());
    EXPECT_EQ(server->requests().size(), before + 1) << "only the manifest was asked for";
  }
  // The same through the top-level pair.
  Json top = {{"version", "0.5.7"}, {"url", "file:///bin/sh"}, {"signature", "x"}};
  server->set(kManifestPath, Route{200, top.dump()});
  auto r = call(*bridge, "plugin:updater|check", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update's download address is not an https address: \"file:///bin/sh\"");

  // The scheme's case does not matter to https itself.
  manifest["platforms"]["linux-x86_64"]["url"] = "HTTPS://" + host;
  server->set(kManifestPath, Route{200, manifest.dump()});
  auto found = call(*bridge, "plugin:updater|check", Json::object());
  ASSERT_TRUE(found) << found.error();
  // Passing the check is not enough: the download shows that the upper-case scheme also works for
  // the fetch.
  auto downloaded = call(*bridge, "plugin:updater|download",
                         {{"rid", (*found)["rid"]}, {"onEvent", {{"__channel", 9}}}});
  EXPECT_TRUE(downloaded) << downloaded.error();
}

TEST_F(UpdaterHttps, DownloadReportsEveryPieceInOrder) {
  for (bool chunked : {false, true}) {
    // 307,217 bytes: large enough to arrive in several pieces, with 17 extra so that the last one
    // does not end on a round block size.
    std::string content(300 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two
    // buffers. A piece lost, repeated or out of place would change the content and break its
    // signature.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    publish("0.5.7", content, material->release_key, chunked);
    auto bridge = make_bridge();
    auto found = call(*bridge, "plugin:updater|check", Json::object());
    ASSERT_TRUE(found) << found.error();
    // Both rounds share the fixture's sink, so each uses its own channel to keep the events apart.
    const uint64_t channel = chunked ? 11 : 10;
    auto r = call(*bridge, "plugin:updater|download",
                  {{"rid", (*found)["rid"]}, {"onEvent", {{"__channel", channel}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_number_unsigned());

    auto events = sink->now(channel);
    // At least Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    // Without a declared length the event carries null, not 0 or a guess.
    EXPECT_EQ(events.front()["data"]["contentLength"], chunked ? Json() : Json(content.size()));
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
    uint64_t total = 0;
    // Skips the first and last event; everything between must be a Progress, and the pieces must
    // add up to the whole artifact.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      total += events[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(total, content.size());
    auto seen = server->requests().back();
    EXPECT_EQ(seen.path, "/artifacts/kinora");
    EXPECT_EQ(seen.headers["Accept"], "application/octet-stream");
    EXPECT_EQ(seen.headers["User-Agent"], "kinora-updater/0.5.6");
  }
}

// The sink that looks at the install folder at every progress event: what
// the download has written so far, and where.
struct WatchingSink : test::RecordingSink {
  std::function<void(const Json&)> on_push;
  void push(uint64_t channel, Json payload) override {
    // The callback has to see the payload before it is moved into the recording, and it runs on
    // whichever thread pushes the event.
    if (on_push) on_push(payload);
    RecordingSink::push(channel, std::move(payload));
  }
};

struct SeenFile {
  std::string name;
  unsigned mode;
  uint64_t size;
};

// Lists everything in the folder except the executable. lstat describes a symbolic link itself
// instead of its target, and an entry that vanishes between the listing and the lstat is skipped.
// The mask 07777 drops the file type and keeps the permission bits.
std::vector<SeenFile> files_beside(const fs::path& dir, const std::string& exe) {
  std::vector<SeenFile> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() == exe) continue;
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    out.push_back(
        {e.path().filename().string(), st.st_mode & 07777u, static_cast<uint64_t>(st.st_size)});
  }
  return out;
}

// A download of any length goes to a private file beside the executable as
// it arrives, never into memory whole; the file goes with its handle.
TEST_F(UpdaterHttps, DownloadGoesToAPrivateFileBesideTheExecutable) {
  for (bool chunked : {true, false}) {
    std::string content(700 * 1024 + 3, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 253);
    publish("0.5.7", content, material->release_key, chunked);
    auto watching = std::make_shared<WatchingSink>();
    std::mutex seen_mutex;
    std::vector<std::pair<uint64_t, std::vector<SeenFile>>> seen;
    uint64_t so_far = 0;
    // Pairs the bytes reported so far with the state of the folder at that same event. Started and
    // Finished are ignored because they carry no piece.
    watching->on_push = [&](const Json& event) {
      if (event.value("event", "") != "Progress") return;
      so_far += event["data"]["chunkLength"].get<uint64_t>();
      std::lock_guard lock(seen_mutex);
      seen.emplace_back(so_far, files_beside(install_dir, "kinora"));
    };
    // Must come before make_bridge, which hands the bridge whatever sink the fixture holds then.
    sink = watching;
    auto bridge = make_bridge();
    auto found = call(*bridge, "plugin:updater|check", Json::object());
    ASSERT_TRUE(found) << found.error();
    auto r = call(*bridge, "plugin:updater|download",
                  {{"rid", (*found)["rid"]}, {"onEvent", {{"__channel", 2}}}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_GE(seen.size(), 2u) << "more than one piece";
    std::string name;
    // At every event there must be exactly one extra file, with one unchanging name, readable by
    // its owner alone. Its size must equal the reported total, so each piece has to be on disk
    // before its event is sent.
    for (const auto& [bytes, files] : seen) {
      ASSERT_EQ(files.size(), 1u) << "at " << bytes << " bytes";
      if (name.empty()) name = files[0].name;
      EXPECT_EQ(files[0].name, name);
      EXPECT_EQ(files[0].mode, 0600u);
      EXPECT_EQ(files[0].size, bytes) << "written as it arrived";
    }
    EXPECT_EQ(slurp(install_dir / name), content);
    // Closing the downloaded update's handle removes its file.
    ASSERT_TRUE(call(*bridge, "plugin:resources|close", {{"rid", *r}}));
    EXPECT_THAT(names_in(install_dir), ::testing::ElementsAre("kinora")) << chunked;
    // The callback refers to locals of this loop round, while the fixture keeps the sink alive
    // beyond them.
    watching->on_push = nullptr;
  }
}

// Without a Content-Length nothing stops a body early but the cap, counted
// as the pieces arrive; whatever was written goes.
TEST_F(UpdaterHttps, BodyWithoutLengthOverTheCapIsRefusedAndLeavesNothing) {
  std::string content(600 * 1024, 'k');
  publish("0.5.7", content, material->release_key, /*chunked=*/true);
  // The cap is 262,144 bytes and the artifact 614,400, so the limit is crossed partway through the
  // body.
  auto bridge = make_bridge(true, "", 256 * 1024);
  auto found = call(*bridge, "plugin:updater|check", Json::object());
  ASSERT_TRUE(found) << found.error();
  // The same resource id serves both commands: a failed download leaves the handle from check
  // usable.
  for (const char* cmd : {"plugin:updater|download", "plugin:updater|download_and_install"}) {
    auto r = call(*bridge, cmd, {{"rid", (*found)["rid"]}, {"onEvent", {{"__channel", 6}}}});
    ASSERT_FALSE(r) << cmd;
    EXPECT_EQ(r.error(), "the update is larger than 262144 bytes") << cmd;
    EXPECT_THAT(names_in(install_dir), ::testing::ElementsAre("kinora")) << cmd;
    EXPECT_EQ(slurp(target), "the running version");
  }
  EXPECT_FALSE(released);
  // With a declared length the same cap refuses before any byte is read.
  publish("0.5.7", content, material->release_key, /*chunked=*/false);
  // The id from the earlier check still works because the artifact's address has not changed.
  auto declared = call(*bridge, "plugin:updater|download",
                       {{"rid", (*found)["rid"]}, {"onEvent", {{"__channel", 8}}}});
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error(), "the update is larger than 262144 bytes");
  // Not even Started was sent, so the refusal came from the declared length alone.
  EXPECT_TRUE(sink->now(8).empty());
  EXPECT_THAT(names_in(install_dir), ::testing::ElementsAre("kinora"));
}

TEST_F(UpdaterHttps, ForeignSignatureFailsAfterTheLastPieceAndWritesNothing) {
  // A real program, so the format of the file cannot be the reason for the refusal and only the
  // signature can.
  const std::string sh = slurp("/bin/sh");
  publish("0.5.7", sh, material->other_key);
  auto bridge = make_bridge();
  auto found = call(*bridge, "plugin:updater|check", Json::object());
  ASSERT_TRUE(found) << found.error();
  auto r = call(*bridge, "plugin:updater|download_and_install",
                {{"rid", (*found)["rid"]}, {"onEvent", {{"__channel", 7}}}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("the signature was made with another key"));
  auto events = sink->now(7);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2]["event"], "Progress");
  // Finished marks the end of the transfer, not a verified update: it is sent even though the
  // signature then fails.
  EXPECT_EQ(events.back()["event"], "Finished");
  EXPECT_EQ(slurp(target), "the running version");
  EXPECT_THAT(names_in(install_dir), ::testing::ElementsAre("kinora"));
  EXPECT_FALSE(released);
}

TEST_F(UpdaterHttps, DownloadAndInstallFailuresKeepTheRunningVersion) {
  auto bridge = make_bridge();
  struct Case {
    const char* name;
    std::string content;
    unsigned artifact_status;
    const char* error;
  };
  // The script is signed with the right key and still refused, since a valid signature does not
  // make it an executable of the expected format.
  const Case cases[] = {
      {"artifact missing", "x", 404, "Download request failed with status: 404"},
      {"signed, but not a program", "#!/bin/sh\nexit 0\n", 200, "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    publish("0.5.7", c.content, material->release_key);
    // publish() has just set this route to 200, so the failing status must be put in place after
    // it.
    if (c.artifact_status != 200) server->set("/artifacts/kinora", Route{c.artifact_status, ""});
    auto found = call(*bridge, "plugin:updater|check", Json::object());
    ASSERT_TRUE(found) << found.error();
    auto r = call(*bridge, "plugin:updater|download_and_install",
                  {{"rid", (*found)["rid"]}, {"onEvent", {{"__channel", 3}}}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(slurp(target), "the running version") << c.name;
    EXPECT_THAT(names_in(install_dir), ::testing::ElementsAre("kinora")) << c.name;
    EXPECT_FALSE(released) << c.name;
  }
}

// The whole hand-over in a child process: check, download, verify, replace
// the executable and start it again with the program's arguments. The new
// "version" is a copy of /bin/sh, so its arguments can make it report back.
TEST_F(UpdaterHttps, GoodUpdateReplacesTheExecutableAndRestartsIt) {
  // The threadsafe style starts the test binary afresh for the child. A plain fork would copy only
  // the calling thread and leave the worker pool and the server without theirs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it finds the shared folder here.
  const char* kShared = "KINORA_UPDATER_TEST_SHARED";
  // The parent creates the folder and the child finds it through the inherited variable, so both
  // agree on where the evidence files are.
  if (!std::getenv(kShared)) {
    std::string tmpl = (material->dir / "shared-XXXXXX").string();
    ::setenv(kShared, ::mkdtemp(tmpl.data()), 1);
  }
  const fs::path shared = std::getenv(kShared);
  const fs::path app_dir = shared / "app";
  const fs::path exe = app_dir / "kinora";
  const std::string sh = slurp("/bin/sh");

  // Runs only in the child, which has its own server on its own port. The artifact is therefore
  // published here, so that the manifest names the child's address.
  auto child = [&] {
    fs::create_directories(app_dir);
    spit(exe, "the running version");
    publish("v0.6.0", sh, material->release_key);
    AppConfig config = build_app_config([&](std::string_view name) -> std::optional<std::string> {
      if (name == "KINORA_UPDATE_ENDPOINT") {
        return server->base() + "/pcapp/{{target}}/{{arch}}/manifest.json";
      }
      if (name == "KINORA_UPDATE_PUBKEY") return material->release_pub_b64;
      if (name == "KINORA_CA_FILE") return (material->dir / "ca.pem").string();
      return std::nullopt;
    });
    CommandBridge bridge(PagePermissions::for_config(config), sink);
    UpdaterHooks hooks;
    hooks.release_for_exit = [&] { spit(shared / "released", "yes"); };
    // After the replacement the executable is a shell, started as `kinora -c <script>`. With no
    // argument after the script, `$0` is the name the shell was started under, so the file
    // `restarted` receives the path from argv[0]. Exit code 42 then shows that the script ran to
    // its end.
    hooks.argv = {exe.string(), "-c",
                  "printf '%s' \"$0\" > \"" + (shared / "restarted").string() + "\"; exit 42"};
    hooks.executable = exe;
    register_updater_service(bridge, config, pool, std::move(hooks));
    auto found = call(bridge, "plugin:updater|check", Json::object());
    if (!found) {
      std::fprintf(stderr, "check failed: %s\n", found.error().c_str());
      return;
    }
    auto r = call(bridge, "plugin:updater|download_and_install",
                  {{"rid", (*found)["rid"]}, {"onEvent", {{"__channel", 1}}}});
    // Reached only when the hand-over did not happen. The message goes to stderr, where the death
    // test's failure report shows it.
    std::fprintf(stderr, "install returned: %s\n", r ? r->dump().c_str() : r.error().c_str());
  };
  // The lambda never exits with 42 itself, so that code can only come from the restarted program.
  // The empty pattern accepts any stderr output.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(42), "");

  // From here on the parent reads what the child left in the shared folder, as the child's memory
  // is gone.
  EXPECT_EQ(slurp(shared / "released"), "yes");
  EXPECT_EQ(slurp(shared / "restarted"), exe.string());
  EXPECT_EQ(slurp(exe), sh);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The installed file must be executable for everyone, although a download starts out as a
  // private 0600 file.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_THAT(names_in(app_dir), ::testing::ElementsAre("kinora"));
  fs::remove_all(shared);
  ::unsetenv(kShared);
}

}  // namespace
}  // namespace kinora
