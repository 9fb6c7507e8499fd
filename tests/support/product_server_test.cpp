// The fake product server that the sync and sign-in tests stand on: the real API
// client passes its checks, requests that break the wire format are refused and
// listed, the account behaves like one, and every scripted fault reaches the
// client as the error it stands for.
#include "support/product_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "account/api.h"
#include "config/build_config.h"

namespace qb::test {
namespace {

using nlohmann::json;

// Both limits are two seconds, for calls that are expected to be answered; the fault test uses
// shorter ones because one of its cases has to run out of time.
const ApiTimeouts quick{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};

// The stored device name differs from the "PC A" that the uploads pass as an argument, so a test
// can tell which of the two reached the server.
Clip clip(std::string id, std::string text, std::int64_t created = 1000) {
  Clip c;
  c.clientId = std::move(id);
  c.text = std::move(text);
  c.createdAt = created;
  c.deviceName = "Stored name";
  return c;
}

// One request written by hand, for the forms the real client never sends.
// Returns the answer's status code, or 0 when none came.
int send_raw(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed first, so the fields not set below hold no stray bytes; port and address then go in
  // network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return 0;
  }
  (void)!write(fd, request.data(), request.size());
  // Zero-filled and read one byte short of its size, so the text always ends in a null for atoi.
  char head[64] = {};
  const ssize_t got = read(fd, head, sizeof head - 1);
  close(fd);
  // "HTTP/1.1 " takes 9 characters, so the code starts at index 9: "HTTP/1.1 400 Bad Request"
  // gives 400. An answer of 12 bytes or fewer, a closed connection or a failed read (-1) gives 0.
  return got > 12 ? std::atoi(head + 9) : 0;
}

// The defaults form a well-formed delete, so a case changes just the one thing it is about. The
// clip c1 is on no account in these tests, and the delete is still answered 200.
struct RawRequest {
  std::string method = "POST";
  std::string target = "/api/quillboard/v1/clips/delete";
  std::string headers;  // extra lines, each ending in \r\n
  std::string body = R"({"clientId":"c1"})";
  bool userAgent = true;
  bool authorization = true;
  std::string contentType = "application/json";
};

// The token is fixed to "tok-a", which the calling test has to register before it sends the text.
std::string wire(const RawRequest& r) {
  std::string text = r.method + " " + r.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (r.userAgent) text += std::string("User-Agent: ") + config::USER_AGENT + "\r\n";
  text += "Accept: */*\r\nAccept-Encoding: gzip\r\n";
  if (r.authorization) text += "Authorization: Bearer tok-a\r\n";
  // An empty content type leaves the whole header out, as the download needs.
  if (!r.contentType.empty()) text += "Content-Type: " + r.contentType + "\r\n";
  // Added as they stand: a line without its own \r\n would run into the next header.
  text += r.headers;
  // Counted from the body actually sent, so a case with a changed or cut-off body is still framed
  // correctly and is refused for its content, not for its length.
  if (r.method == "POST") text += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  return text + "\r\n" + (r.method == "POST" ? r.body : "");
}

TEST(ProductServer, RequestsOfTheApiClientPassEveryCheck) {
  ProductServer server;
  // Registered in mixed case: the answer must keep this spelling, while the lookups further down
  // use other spellings of the same account.
  server.accept_id_token("google-id-1", "Ana@Example.com");
  const ApiResult signed_in = api_sign_in(server.base(), "google-id-1", "desk-a", "PC A", quick);
  ASSERT_TRUE(signed_in.ok());
  const SignInAnswer answer = read_sign_in_answer(signed_in.body);
  EXPECT_EQ(answer.email, "Ana@Example.com");
  const std::string token = answer.accessToken;
  ASSERT_FALSE(token.empty());

  // A three-byte UTF-8 character, quotes and a newline all need care in JSON; the text is compared
  // again after the download. The creation time of 0 covers the lowest value.
  Clip first = clip("c1", "one \xe2\x9c\x93 \"quoted\"\n", 0);
  EXPECT_TRUE(api_upload_clip(server.base(), token, first, "PC A", quick).ok());
  EXPECT_TRUE(api_upload_clip(server.base(), token, clip("c2", "two"), "PC A", quick).ok());
  // Changed only after the upload, so these values can reach the server through the metadata
  // update alone.
  first.pinned = true;
  first.title = "Title";
  first.pinOrder = 3;
  EXPECT_TRUE(api_update_clips(server.base(), token, std::vector<Clip>{first}, quick).ok());
  // A negative cursor goes into the client on purpose; the empty violations list below shows that
  // what it sends for it is still a well-formed query.
  const ApiResult fetched = api_fetch_clips(server.base(), token, -5, quick);
  ASSERT_TRUE(fetched.ok());
  Tile tile;
  tile.id = "t1";
  tile.text = "tile";
  EXPECT_TRUE(api_sync_tiles(server.base(), token, "desk-a", std::vector<Tile>{tile}, quick).ok());
  // These come after the download, which therefore still shows both clips. Their results are not
  // looked at here; the violations, the request count and the log below cover them.
  api_delete_clip(server.base(), token, "c2", quick);
  api_clear_clips(server.base(), token, quick);
  api_logout(server.base(), token, quick);

  // Comparing with an empty list instead of checking the size makes a failure print the violations
  // themselves.
  EXPECT_EQ(server.violations(), std::vector<std::string>{});
  EXPECT_EQ(server.requests().size(), 9u);

  // The metadata update comes again after the upload of c2, with the device that sent it.
  const ClipDownload download = read_clip_download(fetched.body, 0);
  ASSERT_EQ(download.entries.size(), 2u);
  EXPECT_EQ(download.entries[0].clientId, "c2");
  EXPECT_EQ(download.entries[1].clientId, "c1");
  EXPECT_TRUE(download.entries[1].pinned);
  EXPECT_EQ(download.entries[1].title, "Title");
  EXPECT_EQ(download.entries[1].pinOrder, 3);
  EXPECT_EQ(download.entries[1].deviceId, "desk-a");
  EXPECT_EQ(download.entries[1].deviceName, "PC A");
  EXPECT_EQ(download.entries[1].text, first.text);
  // Uploading c1 and c2 took cursors 1 and 2, and the update moved c1 to 3, which is also why c2
  // is listed first.
  EXPECT_EQ(download.cursor, 3);

  // Delete and clear went into the log; the pinned c1 survives the clear.
  const json log = server.log("ana@example.com");
  // Five changes leave three entries, because a newer entry for a clip takes the place of its
  // older one: c1 at 3, the deletion of c2 at 4 and the clear at 5.
  ASSERT_EQ(log.size(), 3u);
  // The number follows directly on 3 although the tile sync came in between, so tiles do not move
  // the clip cursor.
  EXPECT_EQ(log[1], (json{{"clientId", "c2"}, {"deleted", true}, {"seq", 4}}));
  EXPECT_EQ(log[2], (json{{"clientId", "__clear__"}, {"deleted", true}, {"seq", 5}}));
  EXPECT_EQ(server.live_clips("ANA@example.com").size(), 1u);

  // After the logout the token is refused.
  EXPECT_EQ(api_fetch_clips(server.base(), token, 0, quick).error,
            (ApiError{ApiError::Kind::Unauthorized, {}}));
}

TEST(ProductServer, RequestsThatBreakTheWireFormatAreRefusedAndListed) {
  struct Case {
    const char* name;
    RawRequest request;
    int status;
  };
  RawRequest exchange;
  exchange.target = "/api/quillboard/v1/auth/google";
  // The e-mail is read from the token after the prefix, so this exchange needs no
  // accept_id_token() call.
  exchange.body = R"({"deviceId":"d","deviceName":"n","idToken":"test-id-token:a@b.c"})";
  exchange.authorization = false;
  RawRequest download;
  download.method = "GET";
  download.target = "/api/quillboard/v1/clips?after=0&limit=200";
  download.contentType = "";

  // Takes the request by value, so the shared base requests stay well-formed for the cases after
  // it.
  auto with = [](RawRequest r, auto change) {
    change(r);
    return r;
  };
  // The first three cases are unchanged requests that must pass; without them a server that
  // refused everything would satisfy the rest.
  const Case cases[] = {
      {"the well-formed delete", RawRequest{}, 200},
      {"the well-formed exchange", exchange, 200},
      {"the well-formed download", download, 200},
      {"no user agent", with(RawRequest{}, [](RawRequest& r) { r.userAgent = false; }), 400},
      {"a header of its own",
       with(RawRequest{}, [](RawRequest& r) { r.headers = "X-Debug: 1\r\n"; }), 400},
      {"no bearer token", with(RawRequest{}, [](RawRequest& r) { r.authorization = false; }), 400},
      {"the exchange with a bearer token",
       with(exchange, [](RawRequest& r) { r.authorization = true; }), 400},
      {"a body with spaces",
       with(RawRequest{}, [](RawRequest& r) { r.body = R"({"clientId": "c1"})"; }), 400},
      {"members out of key order",
       with(RawRequest{},
            [](RawRequest& r) {
              r.target = "/api/quillboard/v1/clips";
              // "clientId" sorts before "createdAt", so swapping these two is enough to break the
              // key order.
              r.body = R"({"createdAt":1,"clientId":"c","deviceName":"n","text":"t"})";
            }),
       400},
      {"a member beyond the API's",
       with(RawRequest{}, [](RawRequest& r) { r.body = R"({"clientId":"c1","x":1})"; }), 400},
      {"a member of the wrong type",
       with(RawRequest{}, [](RawRequest& r) { r.body = R"({"clientId":5})"; }), 400},
      {"a body that is not JSON",
       with(RawRequest{}, [](RawRequest& r) { r.body = R"({"clientId":)"; }), 400},
      {"plain text", with(RawRequest{}, [](RawRequest& r) { r.contentType = "text/plain"; }), 400},
      {"a clear with members",
       with(RawRequest{},
            [](RawRequest& r) {
              r.target = "/api/quillboard/v1/clips/clear";
              r.body = R"({"all":true})";
            }),
       400},
      {"another download limit",
       with(download,
            [](RawRequest& r) { r.target = "/api/quillboard/v1/clips?after=0&limit=100"; }),
       400},
      {"a cursor with a leading zero",
       with(download,
            [](RawRequest& r) { r.target = "/api/quillboard/v1/clips?after=05&limit=200"; }),
       400},
      {"the keys the other way round",
       with(download,
            [](RawRequest& r) { r.target = "/api/quillboard/v1/clips?limit=200&after=0"; }),
       400},
      {"a route the API does not have",
       with(RawRequest{}, [](RawRequest& r) { r.target = "/api/quillboard/v1/clips/all"; }), 400},
  };
  for (const Case& c : cases) {
    // A new server for each case keeps the violation count to that one request.
    ProductServer server;
    server.add_token("tok-a", "a@b.c", "desk-a");
    EXPECT_EQ(send_raw(server.port(), wire(c.request)), c.status) << c.name;
    // A refusal must add exactly one entry and an accepted request none, so a 400 that went
    // unlisted would fail here too.
    EXPECT_EQ(server.violations().size(), c.status == 400 ? 1u : 0u) << c.name;
  }
}

TEST(ProductServer, ScriptedFaultsReachTheClientAsTheirErrors) {
  struct Case {
    const char* name;
    Fault fault;
    ApiError error;
  };
  // A dropped connection, an answer that is not JSON and a timeout all look the same to the
  // caller: no usable answer and no message to show.
  const ApiError offline{ApiError::Kind::Offline, {}};
  const Case cases[] = {
      {"401", unauthorized_fault(), {ApiError::Kind::Unauthorized, {}}},
      {"500 with a message",
       server_fault("Account is full."),
       {ApiError::Kind::Server, "Account is full."}},
      {"413", too_large_fault(), {ApiError::Kind::Server, SERVER_PROBLEM_MESSAGE}},
      {"a dropped connection", drop_fault(), offline},
      {"garbage", raw_answer(200, "<html>"), offline},
      {"a stall", stall_fault(), offline},
  };
  // The stall ends for the client only when its time runs out, so these limits decide how long
  // that case takes.
  const ApiTimeouts short_wait{std::chrono::milliseconds(1000), std::chrono::milliseconds(300)};
  for (const Case& c : cases) {
    ProductServer server;
    server.add_token("tok-a", "a@b.c", "desk-a");
    server.fail("GET /v1/clips", c.fault);
    EXPECT_EQ(api_fetch_clips(server.base(), "tok-a", 0, short_wait).error, c.error) << c.name;
    // The client has given up by now, but the stalled request is still waiting inside the server.
    // For the other faults nothing is waiting.
    server.release_stalls();
    // One request each; the next one is served as usual.
    EXPECT_TRUE(api_fetch_clips(server.base(), "tok-a", 0, quick).ok()) << c.name;
    // The faulted requests were themselves well-formed, so a scripted 400-class answer must not
    // show up as a violation.
    EXPECT_EQ(server.violations(), std::vector<std::string>{}) << c.name;
  }
}

TEST(ProductServer, FaultsNameTheirRouteOrEveryRoute) {
  ProductServer server;
  server.add_token("tok-a", "a@b.c", "desk-a");
  // The download below has the same path but another method, and so must not meet this fault. Both
  // uploads in the loop must, which a fault with the default count of 1 would not manage.
  server.fail("POST /v1/clips", always(server_fault("no uploads")));
  EXPECT_TRUE(api_fetch_clips(server.base(), "tok-a", 0, quick).ok());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(api_upload_clip(server.base(), "tok-a", clip("c", "t"), "PC", quick).error,
              (ApiError{ApiError::Kind::Server, "no uploads"}));
  }
  // A fault with count -1 does not run out by itself, and would still fail the upload at the end.
  server.clear_faults();
  // Answers one request to whichever route comes first: the tile sync uses it up, and the upload
  // after it succeeds.
  server.fail("*", unauthorized_fault());
  EXPECT_EQ(api_sync_tiles(server.base(), "tok-a", "desk-a", {}, quick).error,
            (ApiError{ApiError::Kind::Unauthorized, {}}));
  EXPECT_TRUE(api_upload_clip(server.base(), "tok-a", clip("c", "t"), "PC", quick).ok());
}

TEST(ProductServer, TilesMergeByUpdateTimeAndDeletedTilesStayListed) {
  ProductServer server;
  server.add_token("tok-a", "a@b.c", "desk-a");
  server.put_tile("a@b.c", json{{"id", "t1"}, {"text", "one"}, {"updatedAt", 100}});
  server.put_tile("a@b.c", json{{"id", "t2"}, {"text", "two"}, {"updatedAt", 100}});
  server.put_tile("a@b.c", json{{"id", "t3"}, {"text", "three"}, {"deletedAt", 50}});
  // For t1 the sent time 200 beats the stored 100, so its pin and order are taken; for t2 the sent
  // 99 loses to 100, so its pin is ignored. t3 is not sent at all and must still come back with
  // its deletion time.
  Tile newer, older;
  newer.id = "t1", newer.pinned = true, newer.sortOrder = 4, newer.updatedAt = 200;
  newer.text = "changed here";
  older.id = "t2", older.pinned = true, older.updatedAt = 99;
  const ApiResult merged =
      api_sync_tiles(server.base(), "tok-a", "desk-a", std::vector<Tile>{newer, older}, quick);
  ASSERT_TRUE(merged.ok());
  const json& tiles = merged.body["tiles"];
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0]["pinned"], true);
  EXPECT_EQ(tiles[0]["sortOrder"], 4);
  EXPECT_EQ(tiles[0]["text"], "one");  // the extension's text stands
  EXPECT_EQ(tiles[1]["pinned"], false);
  EXPECT_EQ(tiles[2]["deletedAt"], 50);
}

TEST(ProductServer, APortThatIsTakenIsRefusedEvenWhenItsHolderSharesPorts) {
  // Debian's library listens with SO_REUSEPORT; the fake must still refuse its port.
  httplib::Server holder;
  const int port = holder.bind_to_any_port("127.0.0.1");
  // Has to stop the test: port 0 would ask for any free port, and the constructor below would then
  // have no reason to throw.
  ASSERT_GT(port, 0);
  EXPECT_THROW(ProductServer(ProductServerOptions{port, false, false}), std::runtime_error);
  ProductServer first;
  EXPECT_THROW(ProductServer(ProductServerOptions{first.port(), false, false}), std::runtime_error);
}

TEST(ProductServer, TheControlRoutesDriveTheAccount) {
  ProductServer server(ProductServerOptions{0, true, false});
  httplib::Client control("127.0.0.1", server.port());
  // Gives 0 when no answer came, which matches none of the expected codes.
  auto post = [&](const std::string& path, const json& body) {
    auto answer = control.Post(path, body.dump(), "application/json");
    return answer ? answer->status : 0;
  };
  EXPECT_EQ(post("/control/token", {{"token", "tok-b"}, {"email", "b@c.d"}, {"deviceId", "d"}}),
            200);
  EXPECT_EQ(
      post("/control/clip", {{"email", "b@c.d"}, {"clip", {{"clientId", "x"}, {"text", "hi"}}}}),
      200);
  EXPECT_EQ(post("/control/fault",
                 {{"route", "GET /v1/clips"}, {"kind", "server"}, {"message", "Maintenance."}}),
            200);
  // The unknown kind must be refused without queuing anything, or the second download below would
  // fail as well.
  EXPECT_EQ(post("/control/fault", {{"route", "GET /v1/clips"}, {"kind", "nonsense"}}), 400);
  // No count was given with the fault, and it answers just this one request.
  EXPECT_EQ(api_fetch_clips(server.base(), "tok-b", 0, quick).error,
            (ApiError{ApiError::Kind::Server, "Maintenance."}));
  const ApiResult fetched = api_fetch_clips(server.base(), "tok-b", 0, quick);
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched.body["clips"][0]["text"], "hi");
  // The clip was posted without a device, so this is the default filled in by the server.
  EXPECT_EQ(fetched.body["clips"][0]["deviceId"], "other-device");
  auto account = control.Get("/control/account?email=B%40c.d");
  ASSERT_TRUE(account);
  // One clip was published, so the cursor stands at 1; setting a token or a fault does not move
  // it.
  EXPECT_EQ(json::parse(account->body)["cursor"], 1);
  auto requests = control.Get("/control/requests");
  ASSERT_TRUE(requests);
  EXPECT_EQ(json::parse(requests->body).size(), 2u);  // control calls are not listed
}

}  // namespace
}  // namespace qb::test
