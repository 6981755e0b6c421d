// The updater plugin against a release server on 127.0.0.1: the check, the
// download with its progress, the signature gate and the swap into place.
#include "shell/plugins/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "fetch.h"
#include "harness.h"
#include "loopback_server.h"
#include "update_signing.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using shell::plugins::UpdaterPlugin;
using shell::plugins::UpdaterSettings;

// Differs from the script SetUp() installs only in the version it prints, so comparing the file's
// text tells whether the swap took place.
const std::string kNewProgram = "#!/bin/sh\necho 0.2.0\n";

// Every file below `folder`, by relative path, with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = entry.path().lexically_relative(folder).string();
    // Links are tested first because is_regular_file() follows them and would report a link to a
    // file as that file. Folders get a fixed text, so even an empty folder left behind makes two
    // snapshots differ.
    files[name] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
                  : entry.is_regular_file() ? read_text(entry.path())
                                            : "folder";
  }
  return files;
}

// Serves one manifest and one package from fields that the handler reads at each request, so a
// test can change the offer between two calls. The handler holds this, so the object must stay
// where it was built. The server is declared last, and so is destroyed before the fields it reads.
struct ReleaseServer {
  std::string manifest;
  std::string package;
  int manifest_status = 200;
  LoopbackServer server{[this](const std::string& request) {
    // The space after the path ends the match, so a longer path that merely begins the same falls
    // through to the 404.
    if (request.starts_with("GET /latest.json ")) return LoopbackServer::Response{manifest_status, manifest};
    if (request.starts_with("GET /moved.tar.gz ")) {
      return LoopbackServer::Response{302, "", {{"Location", "http://example.invalid/ovrel.tar.gz"}}};
    }
    if (request.starts_with("GET /ovrel.tar.gz ")) {
      // Sent in slow steps of 16 KiB, so that a package of more than 100 KiB reaches the plugin in
      // several pieces and yields more than one Progress event.
      return LoopbackServer::Response{200, package, {}, 16 * 1024, std::chrono::milliseconds(60)};
    }
    return LoopbackServer::Response{404, "not here"};
  }};

  // Only writes the manifest. The package is set separately, and nothing here checks that the
  // signature belongs to it, which is what the refusal tests rely on.
  void offer(const std::string& version, const std::string& signature, const std::string& path = "/ovrel.tar.gz") {
    manifest = json{{"version", version},
                    {"notes", "What is new"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"platforms", {{"linux-x86_64", {{"url", server.url(path)}, {"signature", signature}}}}}}
                   .dump();
  }
};

// Every test gets its own folder, key, server and installed program. The member order matters:
// install and key are built from temp's path, and the harness comes last so that the plugin is
// gone before the server and the folder are.
struct UpdaterTest : ::testing::Test {
  test_support::TempFolder temp;
  fs::path install = temp.path() / "install";
  SigningKey key{temp.path(), "release"};
  ReleaseServer releases;
  std::unique_ptr<Harness> harness;

  void SetUp() override {
    fs::create_directories(install / "lib");
    write_text(install / "ovrel", "#!/bin/sh\necho 0.1.58\n");
    // Sets the executable bit on the old program, as a real install has it.
    fs::permissions(install / "ovrel", fs::perms(0755));
    write_text(install / "lib/voice.so", "old library");
    // No package contains this file, so it shows whether an update leaves alone what it does not
    // bring.
    write_text(install / "settings-of-the-user.txt", "kept");
  }

  // Builds the plugin on the current server address and key. The reference stays good until the
  // next start() or the end of the test, since the fixture owns the harness.
  Harness& start(bool loopback = true) {
    UpdaterSettings settings;
    settings.manifest_url = releases.server.url("/latest.json");
    settings.public_key = key.public_text();
    settings.allow_loopback_http = loopback;
    // Points the plugin at the program in the temporary folder, so that the swap happens there.
    settings.program = install / "ovrel";
    harness = std::make_unique<Harness>(plugins(std::make_unique<UpdaterPlugin>(settings)));
    return *harness;
  }

  std::string package_with(std::vector<PackageEntry> entries) {
    // Bulk that does not compress, so the download comes in several pieces.
    std::string bulk(100 * 1024, '\0');
    std::uint32_t state = 7;
    // The unsigned product wraps at 32 bits, and the top byte of each state is taken: from 7 the
    // first state is 3429651764, which gives byte 204. The fixed start makes the same bulk on
    // every call.
    for (auto& byte : bulk) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
    entries.push_back({"lib/bulk.bin", bulk});
    return tar_gz(entries);
  }
  std::string good_package() {
    // Names are written with a leading "./" and folders have entries of their own. The tests look
    // for plain ovrel and lib/voice.so afterwards, so unpacking has to bring both spellings
    // together.
    return package_with({{"./", "", 0755, AE_IFDIR},
                         {"./ovrel", kNewProgram, 0755},
                         {"./lib/", "", 0755, AE_IFDIR},
                         {"./lib/voice.so", "new library"}});
  }

  // A check has to come first, because the download refers to the offer by the rid the check
  // returned. If the check offers nothing it answers null and at() throws, so the manifest must
  // name a newer version.
  shell::Reply install_offer(Harness& h) {
    const json offered = h.value("plugin:updater|check");
    return h.call("plugin:updater|download_and_install", {{"rid", offered.at("rid")}, {"onEvent", "__CHANNEL__:3"}});
  }
};

TEST_F(UpdaterTest, ACheckOffersOnlyAStrictlyNewerRelease) {
  auto& h = start();
  // "sig" is no signature, yet the release is offered: the check reads the manifest only, and
  // signatures are judged on download_and_install.
  releases.offer("0.2.0", "sig");
  const json offered = h.value("plugin:updater|check");
  EXPECT_EQ(offered["version"], "0.2.0");
  EXPECT_EQ(offered["currentVersion"], "0.1.58");
  EXPECT_EQ(offered["body"], "What is new");
  EXPECT_EQ(offered["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(offered["rawJson"]["version"], "0.2.0");
  EXPECT_TRUE(offered["rid"].is_number_unsigned());

  // The same version, an older one and a pre-release of the running one all answer null, which is
  // a normal result and not a failure.
  for (const char* version : {"0.1.58", "0.1.50", "0.1.58-rc.1"}) {
    releases.offer(version, "sig");
    EXPECT_EQ(h.value("plugin:updater|check"), nullptr) << version;
  }
  releases.manifest_status = 204;
  EXPECT_EQ(h.value("plugin:updater|check"), nullptr);
  releases.manifest_status = 500;
  EXPECT_EQ(h.call("plugin:updater|check").text, "the update check failed: the server answered with status 500");
  const auto user_agent = releases.server.requests().front();
  EXPECT_NE(user_agent.find("User-Agent: Ovrel/0.1.58\r\n"), std::string::npos);
}

TEST_F(UpdaterTest, PlainHttpIsRefusedOutsideTestBuildsAndForRedirectsToOtherHosts) {
  auto& h = start(/*loopback=*/false);
  releases.offer("0.2.0", "sig");
  EXPECT_EQ(h.call("plugin:updater|check").text,
            "the update check failed: update addresses must use https: " + releases.server.url("/latest.json"));
  // The address is refused before a connection is made, so the server has seen no request.
  EXPECT_TRUE(releases.server.requests().empty());

  const shell::plugins::AddressPolicy tests{true};
  // Even with loopback allowed, the exception covers plain http to this machine only: the first
  // address has another host, the second has the right host but another scheme.
  for (const char* refused : {"http://example.invalid/p.tar.gz", "ftp://127.0.0.1/p", "file:///etc/passwd"}) {
    EXPECT_EQ(shell::plugins::check_update_address(refused, tests).error(),
              std::string("update addresses must use https: ") + refused);
  }
  EXPECT_TRUE(shell::plugins::check_update_address("https://example.invalid/p.tar.gz", {}));
}

TEST_F(UpdaterTest, AVerifiedPackageReplacesTheProgramsFilesAndReportsItsProgress) {
  auto& h = start();
  releases.package = good_package();
  releases.offer("0.2.0", key.sign(releases.package));
  const auto before = snapshot(install);
  const auto reply = install_offer(h);
  ASSERT_EQ(reply.kind, shell::Reply::Kind::Json) << reply.text;

  auto after = snapshot(install);
  // operator[] adds an empty entry for a missing name, so a file that was not installed fails the
  // comparison instead of ending the test.
  EXPECT_EQ(after["ovrel"], kNewProgram);
  EXPECT_EQ(after["lib/voice.so"], "new library");
  EXPECT_EQ(after["settings-of-the-user.txt"], "kept");
  EXPECT_EQ(fs::status(install / "ovrel").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Looks for working files of the update left at the top of the install folder.
  for (const auto& [name, content] : after) EXPECT_FALSE(name.starts_with(".update-")) << name;

  // The last event may arrive after the command's reply, so the test waits for Finished before it
  // counts anything.
  ASSERT_TRUE(eventually([&] {
    const auto events = h.events().events();
    return !events.empty() && events.back().second["event"] == "Finished";
  }));
  const auto events = h.events().events();
  ASSERT_GE(events.size(), 4u);  // Started, two or more Progress, Finished
  EXPECT_EQ(events.front().second,
            (json{{"event", "Started"}, {"data", {{"contentLength", releases.package.size()}}}}));
  std::size_t received = 0;
  // Skips the first and last events, Started and Finished. Their chunk lengths are added up and
  // must equal the package size, so no piece is lost or reported twice.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "__channel__:3");
    EXPECT_EQ(events[i].second["event"], "Progress");
    received += events[i].second["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, releases.package.size());
}

TEST_F(UpdaterTest, NothingIsInstalledUnlessTheWholePackageChecksOut) {
  auto& h = start();
  const std::string good = good_package();
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  SigningKey other(temp.path(), "other");
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string error;
  };
  // An empty signature means that the package is signed as it is, further down. Those cases pass
  // the signature check and have to be stopped by the unpacking. A symbolic link is refused even
  // when it points inside the folder, so the file meant to go through the link is never reached.
  const std::vector<Case> cases{
      {"a flipped byte", flipped, key.sign(good), "the update's signature does not match its package"},
      {"another key", good, other.sign(good), "the update was signed with another key"},
      {"a truncated signature", good, key.sign(good).substr(0, 60), "the update signature is incomplete"},
      {"no program", package_with({{"lib/voice.so", "new"}}), "", "the update package holds no program named ovrel"},
      {"a path out of the folder", package_with({{"ovrel", kNewProgram, 0755}, {"../escaped", "x"}}), "",
       "the update package holds an unsafe path: ../escaped"},
      {"an absolute path", package_with({{"ovrel", kNewProgram, 0755}, {"/tmp/escaped", "x"}}), "",
       "the update package holds an unsafe path: /tmp/escaped"},
      {"a device", package_with({{"ovrel", kNewProgram, 0755}, {"null", "", 0644, AE_IFCHR}}), "",
       "the update package holds an entry of an unsupported kind: null"},
      {"a symbolic link in the folder",
       package_with({{"ovrel", kNewProgram, 0755}, {"lib/voice.so.1", "voice.so", 0777, AE_IFLNK}}), "",
       "the update package holds a symbolic link: lib/voice.so.1"},
      {"a symbolic link out of it, then a file through it",
       package_with({{"ovrel", kNewProgram, 0755}, {"out", "../..", 0777, AE_IFLNK}, {"out/escaped", "x"}}), "",
       "the update package holds a symbolic link: out"},
      {"not a tar.gz", "just text", "", "the update package cannot be unpacked"},
  };
  // One snapshot serves for all cases, since each of them has to leave the folder exactly as it
  // was.
  const auto before = snapshot(install);
  for (const auto& c : cases) {
    releases.package = c.package;
    releases.offer("0.2.0", c.signature.empty() ? key.sign(c.package) : c.signature);
    const auto reply = install_offer(h);
    ASSERT_EQ(reply.kind, shell::Reply::Kind::Failure) << c.name;
    EXPECT_TRUE(reply.text.starts_with(c.error)) << c.name << ": " << reply.text;
    EXPECT_EQ(snapshot(install), before) << c.name;
    // Seen from the install folder, ../escaped would land here, outside what the snapshot covers.
    // The absolute path is checked after the loop.
    EXPECT_FALSE(fs::exists(temp.path() / "escaped")) << c.name;
  }
  EXPECT_FALSE(fs::exists("/tmp/escaped"));
}

// The manifest is unsigned: whoever controls it can label any validly signed
// package as the newest release. What the signature's trusted comment says
// must match, before anything is fetched.
TEST_F(UpdaterTest, ThePackageMustBeSignedAsTheOfferedReleaseForThisPlatform) {
  auto& h = start();
  releases.package = good_package();
  // A genuine signature by the right key over the very package being served. Only its comment
  // speaks of an older release, so the package check alone would accept it.
  const std::string old_release = key.sign(releases.package, false, shell::plugins::release_trusted_comment("0.1.50"));
  // The old signature with the comment rewritten to the offered release: its global signature no longer matches.
  std::string relabelled = old_release;
  const std::string old_comment = "version:0.1.50";
  relabelled.replace(relabelled.find(old_comment), old_comment.size(), "version:0.2.0");
  struct Case {
    const char* name;
    std::string signature;
    std::string error;
  };
  // Apart from the relabelled one, these signatures are valid for the package, so only the
  // comment's content can cause the refusal. The one for 0.1.58 is refused for not matching the
  // offer, before the question of being newer comes up.
  const std::vector<Case> cases{
      {"an old release under a newer label", old_release,
       "the update is signed as version 0.1.50, not the offered 0.2.0"},
      {"the running release under a newer label",
       key.sign(releases.package, false, "version:0.1.58 platform:linux-x86_64"),
       "the update is signed as version 0.1.58, not the offered 0.2.0"},
      {"its comment relabelled", relabelled, "the update signature's trusted comment does not verify"},
      {"another platform's package", key.sign(releases.package, false, "version:0.2.0 platform:windows-x86_64"),
       "the update is signed for windows-x86_64, not for linux-x86_64"},
      {"a comment without the version", key.sign(releases.package, false, "ovrel 0.2.0"),
       "the update signature's trusted comment names no version"},
      {"a comment without the platform", key.sign(releases.package, false, "version:0.2.0"),
       "the update signature's trusted comment names no platform"},
      {"a version given twice", key.sign(releases.package, false, "version:0.2.0 platform:linux-x86_64 version:0.1.50"),
       "the update signature's trusted comment names its version twice"},
  };
  const auto before = snapshot(install);
  for (const auto& c : cases) {
    releases.offer("0.2.0", c.signature);
    const auto reply = install_offer(h);
    ASSERT_EQ(reply.kind, shell::Reply::Kind::Failure) << c.name;
    EXPECT_EQ(reply.text, c.error) << c.name;
    EXPECT_EQ(snapshot(install), before) << c.name;
  }
  // Must stay ahead of the successful install below, which does fetch the package. Up to here each
  // refusal has to come before the download.
  for (const auto& request : releases.server.requests())
    EXPECT_FALSE(request.starts_with("GET /ovrel.tar.gz ")) << request;

  // The same package signed as what it is offered as installs.
  releases.offer("v0.2.0",
                 key.sign(releases.package, false, "timestamp:1764583200\tversion:v0.2.0\tplatform:linux-x86_64"));
  const auto reply = install_offer(h);
  ASSERT_EQ(reply.kind, shell::Reply::Kind::Json) << reply.text;
  EXPECT_EQ(read_text(install / "ovrel"), kNewProgram);
}

TEST_F(UpdaterTest, ARedirectToPlainHttpElsewhereFailsTheDownload) {
  auto& h = start();
  releases.package = good_package();
  // The offered address is on loopback and passes; it is the redirect's target that is refused.
  // The address rule therefore applies to each hop, not just to the manifest's URL.
  releases.offer("0.2.0", key.sign(releases.package), "/moved.tar.gz");
  const auto before = snapshot(install);
  EXPECT_EQ(install_offer(h).text,
            "the update download failed: update addresses must use https: http://example.invalid/ovrel.tar.gz");
  EXPECT_EQ(snapshot(install), before);
  // A rid that no check has handed out is an error of its own, and nothing is downloaded for it.
  EXPECT_EQ(h.call("plugin:updater|download_and_install", {{"rid", 999}}).text, "resource id 999 not found");
}

}  // namespace
