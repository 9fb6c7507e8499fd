// The API client against a loopback server: every call's request and each
// answer it can get, time-outs, redirects, compressed and oversized answers.
// Long because each of the calls has its own table of answers.
#include "account/api.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/fake_server.h"
#ifndef _WIN32
#include "support/https_server.h"
#endif

namespace qb {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using test::API_PATH;
using test::FakeResponse;
using test::FakeServer;
#ifndef _WIN32
using test::HttpsServer;
#endif
using test::RawServer;
using test::RecordedRequest;
using test::TimedPiece;
using Kind = ApiError::Kind;

}  // namespace

// GoogleTest finds PrintTo through argument-dependent lookup, so it stands in qb itself, between
// two stretches of the unnamed namespace. It makes a failed comparison show an error as, for
// example, Server("Quota reached").
void PrintTo(const ApiError& error, std::ostream* out) {
  // Indexed by the numeric value of Kind, so the names must stand in the order the enum declares
  // its members. A kind added to the enum needs its name at the same position here.
  static const char* const kinds[] = {"Unauthorized", "Server", "Offline"};
  *out << kinds[static_cast<int>(error.kind)] << "(\"" << error.message << "\")";
}

namespace {

// Requests reach the server with API_PATH in front of the endpoint, so scripted answers and
// expected targets are both built through this helper.
std::string api(const std::string& endpoint) { return std::string(API_PATH) + endpoint; }

// The stored device name differs from the names the tests pass to api_upload_clip. That is how the
// request table can tell a call that sends the caller's name from one that sends the clip's own.
Clip make_clip(std::string id, std::string text, std::int64_t created_at) {
  Clip clip;
  clip.clientId = std::move(id);
  clip.text = std::move(text);
  clip.createdAt = created_at;
  clip.deviceName = "Stored PC";
  return clip;
}

// Only the id and the two times vary, because the tiles case is about how createdAt is chosen from
// them. The other values are fixed and reappear word for word in the expected body.
Tile make_tile(std::string id, std::int64_t created_at, std::int64_t updated_at) {
  Tile tile;
  tile.id = std::move(id);
  tile.title = "T";
  tile.category = "Work";
  tile.text = "body";
  tile.sortOrder = 3;
  tile.createdAt = created_at;
  tile.updatedAt = updated_at;
  return tile;
}

// ---- status mapping

struct MappingCase {
  const char* name;
  int status;
  std::string body;
  // Empty means that the call must succeed, and only then is answer compared. In the failing rows
  // the nullptr for answer is just a filler.
  std::optional<ApiError> error;
  json answer;  // the body, when no error
};

// The rows pin the order of the decisions. A status below 400 needs a body that parses as JSON, or
// the result is Offline; 401 is Unauthorized whatever its body says; any other error status listed
// is Server. Its text is the body's "message" if that is a string, even an empty one, and
// SERVER_PROBLEM_MESSAGE otherwise: {"message":5} with status 500 gives the fallback.
TEST(ApiResponse, MapsEveryAnswerToBodyOrError) {
  const std::optional<ApiError> offline = ApiError{Kind::Offline, ""};
  const std::optional<ApiError> unauthorized = ApiError{Kind::Unauthorized, ""};
  auto server_error = [](std::string message) {
    return std::optional<ApiError>(ApiError{Kind::Server, std::move(message)});
  };
  const std::vector<MappingCase> cases = {
      {"object", 200, R"({"cursor":3})", std::nullopt, json{{"cursor", 3}}},
      {"array", 201, "[1,2]", std::nullopt, json::array({1, 2})},
      {"redirect without location", 302, "{}", std::nullopt, json::object()},
      {"204 without body", 204, "", offline, nullptr},
      {"200 empty", 200, "", offline, nullptr},
      {"200 not json", 200, "<html>", offline, nullptr},
      {"200 trailing bytes", 200, R"({"a":1} x)", offline, nullptr},
      {"401 with message", 401, R"({"message":"expired"})", unauthorized, nullptr},
      {"401 not json", 401, "no", unauthorized, nullptr},
      {"403 message", 403, R"({"message":"Quota reached"})", server_error("Quota reached"),
       nullptr},
      {"500 empty message", 500, R"({"message":""})", server_error(""), nullptr},
      {"500 not json", 500, "oops", server_error(SERVER_PROBLEM_MESSAGE), nullptr},
      {"500 number message", 500, R"({"message":5})", server_error(SERVER_PROBLEM_MESSAGE),
       nullptr},
      {"400 array", 400, R"(["message"])", server_error(SERVER_PROBLEM_MESSAGE), nullptr},
      {"413 unicode message", 413, R"({"code":1,"message":"Zu gro\u00df \u2014 ok"})",
       server_error("Zu gro\xC3\x9F \xE2\x80\x94 ok"), nullptr},
  };
  FakeServer server;
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One server serves the whole table, so each answer has to replace the one before it. The path
    // is registered without a query although the call sends ?after=0&limit=200, so answers are
    // matched on the path alone.
    server.answer("GET", api("/v1/clips"), FakeResponse(c.status, c.body));
    const ApiResult result = api_fetch_clips(server.base(), "tok", 0);
    EXPECT_EQ(result.error, c.error);
    if (!c.error) {
      EXPECT_EQ(result.body, c.answer);
    }
  }
}

// The body is 200,000 opening brackets followed by as many closing ones, which is valid JSON. Code
// that recursed once per level while parsing, reading or destroying the value could run out of
// stack here.
TEST(ApiResponse, SurvivesDeeplyNestedAnswers) {
  const std::size_t depth = 200'000;
  FakeServer server;
  server.answer("GET", api("/v1/clips"),
                FakeResponse(200, std::string(depth, '[') + std::string(depth, ']')));
  const ApiResult result = api_fetch_clips(server.base(), "tok", 0);
  ASSERT_TRUE(result.ok());
  // The outermost value is an array, not an object, so there is no cursor member to find and the
  // reader has to report none.
  EXPECT_FALSE(read_clip_download(result.body, 0).cursor.has_value());
}

// The first member of the outcome marks a failed transfer. It outranks the status 200 and the
// parseable body beside it, which alone would count as a success.
TEST(ApiResponse, TransportFailureIsOffline) {
  EXPECT_EQ(read_api_response(HttpOutcome{true, 200, "{}"}).error,
            std::optional<ApiError>(ApiError{Kind::Offline, ""}));
}

// ---- request forms

struct RequestCase {
  const char* name;
  // Takes the base address as an argument because each case runs against a server of its own,
  // which doesn't exist yet when the table is built.
  std::function<void(const std::string& base)> call;
  std::string method;
  std::string target;
  std::string body;
  // Whether the request must carry "Bearer tok-123". Signing in is the case without it, since that
  // call has no token yet.
  bool authorized;
};

// The expected bodies are spelled out as text and compared byte for byte, so they check key order
// and escaping as well as values. The keys are in alphabetical order, as nlohmann::json writes its
// default objects; a member added to a request has to be put at its sorted place here.
TEST(ApiRequest, SendsTheExactFormOfEveryRequest) {
  const std::string name = "PC \xC2\xB7 me";
  // 2 << 20 is 2,097,152 bytes. libcurl may announce a body this large with an Expect header,
  // which is not in the allowed list below, so the case fails if that header is sent.
  const std::string big_text(2 << 20, 'q');
  const std::vector<RequestCase> cases = {
      {"sign in", [&](const std::string& base) { api_sign_in(base, "id.tok", "dev-1", name); },
       "POST", api("/v1/auth/google"),
       R"({"deviceId":"dev-1","deviceName":"PC )"
       "\xC2\xB7"
       R"( me","idToken":"id.tok"})",
       false},
      {"upload clip sends this PC's name and createdAt 0",
       [&](const std::string& base) {
         // The clip carries "Stored PC", yet the body must hold the name given as the last
         // argument. A createdAt of 0 goes out unchanged; the fallback to another time exists for
         // tiles only.
         api_upload_clip(base, "tok-123", make_clip("c1", "line\n\"q\"\t/", 0), name);
       },
       "POST", api("/v1/clips"),
       R"({"clientId":"c1","createdAt":0,"deviceName":"PC )"
       "\xC2\xB7"
       R"( me","text":"line\n\"q\"\t/"})",
       true},
      {"upload clip with bytes that are not UTF-8",
       [&](const std::string& base) {
         // The byte 0xFF can't occur in UTF-8, and nlohmann::json's dump throws on such text by
         // default. The expected body has the replacement character U+FFFD (EF BF BD) in its
         // place, so one bad byte doesn't stop the upload.
         api_upload_clip(base, "tok-123", make_clip("c2", "a\xFFz", 9), "PC");
       },
       "POST", api("/v1/clips"),
       "{\"clientId\":\"c2\",\"createdAt\":9,\"deviceName\":\"PC\",\"text\":\"a\xEF\xBF\xBDz\"}",
       true},
      {"upload of a clip larger than curl's 100-continue threshold",
       [&](const std::string& base) {
         api_upload_clip(base, "tok-123", make_clip("big", big_text, 1), "PC");
       },
       "POST", api("/v1/clips"),
       R"({"clientId":"big","createdAt":1,"deviceName":"PC","text":")" + big_text + "\"}", true},
      {"update clips in batch order with their stored names",
       [&](const std::string& base) {
         // "b" stands before "a" so that any sorting of the batch would show. The second clip's
         // createdAt of -1 must pass through as it is, and its untouched pin and title fields are
         // sent with their defaults instead of being left out.
         std::vector<Clip> clips = {make_clip("b", "x", 5), make_clip("a", "y", -1)};
         clips[0].pinned = true;
         clips[0].pinOrder = 2;
         clips[0].title = "Title";
         api_update_clips(base, "tok-123", clips);
       },
       "POST", api("/v1/clips/update"),
       R"({"clips":[{"clientId":"b","createdAt":5,"deviceName":"Stored PC","pinOrder":2,)"
       R"("pinned":true,"text":"x","title":"Title"},{"clientId":"a","createdAt":-1,)"
       R"("deviceName":"Stored PC","pinOrder":0,"pinned":false,"text":"y","title":""}]})",
       true},
      {"fetch with a negative cursor",
       [](const std::string& base) { api_fetch_clips(base, "tok-123", -5); }, "GET",
       api("/v1/clips?after=-5&limit=200"), "", true},
      {"fetch with cursor 0", [](const std::string& base) { api_fetch_clips(base, "tok-123", 0); },
       "GET", api("/v1/clips?after=0&limit=200"), "", true},
      {"fetch with the largest cursor",
       [](const std::string& base) { api_fetch_clips(base, "tok-123", INT64_MAX); }, "GET",
       api("/v1/clips?after=9223372036854775807&limit=200"), "", true},
      {"tiles: createdAt falls back to updatedAt unless positive",
       [](const std::string& base) {
         // The first two tiles have no positive createdAt, so 0 becomes 70 and -3 becomes 80, each
         // tile's own updatedAt. The third keeps its 11 although its updatedAt is 90.
         std::vector<Tile> tiles = {make_tile("t1", 0, 70), make_tile("t2", -3, 80),
                                    make_tile("t3", 11, 90)};
         tiles[2].pinned = true;
         api_sync_tiles(base, "tok-123", "dev-1", tiles);
       },
       "POST", api("/v1/sync"),
       R"({"deviceId":"dev-1","tiles":[)"
       R"({"category":"Work","createdAt":70,"id":"t1","pinned":false,"sortOrder":3,)"
       R"("text":"body","title":"T","updatedAt":70},)"
       R"({"category":"Work","createdAt":80,"id":"t2","pinned":false,"sortOrder":3,)"
       R"("text":"body","title":"T","updatedAt":80},)"
       R"({"category":"Work","createdAt":11,"id":"t3","pinned":true,"sortOrder":3,)"
       R"("text":"body","title":"T","updatedAt":90}]})",
       true},
      {"tiles with none dirty",
       [](const std::string& base) { api_sync_tiles(base, "tok-123", "dev-1", {}); }, "POST",
       api("/v1/sync"), R"({"deviceId":"dev-1","tiles":[]})", true},
      {"delete one clip", [](const std::string& base) { api_delete_clip(base, "tok-123", "c9"); },
       "POST", api("/v1/clips/delete"), R"({"clientId":"c9"})", true},
      {"clear clips", [](const std::string& base) { api_clear_clips(base, "tok-123"); }, "POST",
       api("/v1/clips/clear"), "{}", true},
      {"sign out", [](const std::string& base) { api_logout(base, "tok-123"); }, "POST",
       api("/v1/auth/logout"), "{}", true},
  };
  // A closed list in lower case: a header that is not named here fails the case, even if it is
  // harmless. A header added to the client on purpose has to be added here too.
  const std::set<std::string> allowed = {
      "host",           "user-agent",      "accept",        "content-type",
      "content-length", "accept-encoding", "authorization",
#ifdef _WIN32
      "connection",  // WinHTTP asks to keep the connection, which changes nothing sent
#endif
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case makes the one recorded request this case's own. No answer is
    // scripted, since only the request matters and the call's result is dropped.
    FakeServer server;
    c.call(server.base());
    const std::vector<RecordedRequest> sent = server.requests();
    // This has to stop the test when nothing was sent, because the next line takes the first
    // element. More than one request would mean that the client repeated the call.
    ASSERT_EQ(sent.size(), 1u);
    const RecordedRequest& request = sent[0];
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body);
    // The literal pins the name and version the client announces, so a change of version has to be
    // made here and in the redirect test below.
    EXPECT_EQ(request.header("user-agent"), "Quillboard-Desktop/0.3.4");
    EXPECT_EQ(request.header("accept"), "*/*");
    EXPECT_EQ(request.header("accept-encoding"), "gzip");
    // The empty string stands for a header that isn't there: a GET has no body and so no content
    // type. The authorization check below works the same way.
    EXPECT_EQ(request.header("content-type"), c.method == "POST" ? "application/json" : "");
    EXPECT_EQ(request.header("authorization"), c.authorized ? "Bearer tok-123" : "");
    for (const auto& [header, value] : request.headers) {
      EXPECT_TRUE(allowed.count(header)) << "unexpected header " << header << ": " << value;
    }
  }
}

// A carriage return and line feed end a header line, so this token would turn one header into two.
// The client gives the Unauthorized result itself, without asking the server. The other two calls'
// results are ignored; the last check shows that none of the three calls sent a request.
TEST(ApiRequest, TokenThatCouldSplitTheHeaderIsNeverSent) {
  FakeServer server;
  const std::string token = "tok\r\nX-Injected: 1";
  EXPECT_EQ(api_fetch_clips(server.base(), token, 0).error,
            std::optional<ApiError>(ApiError{Kind::Unauthorized, ""}));
  api_logout(server.base(), token);
  api_delete_clip(server.base(), token, "c1");
  EXPECT_TRUE(server.requests().empty());
}

// Eight threads make five calls each against one server, so all 40 uploads must succeed and be
// recorded. State shared between calls without protection could lose or mix some of them.
TEST(ApiRequest, CallsRunSideBySideFromManyThreads) {
  FakeServer server;
  server.answer("POST", api("/v1/clips"), FakeResponse(200, R"({"ok":true})"));
  std::vector<std::thread> threads;
  // Sized before the threads start and written by each thread at its own index only, so it needs
  // no lock. It holds int and not bool because the elements of a vector<bool> share bytes, and
  // neighbouring writes would then collide.
  std::vector<int> succeeded(8, 0);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs. The rest
    // may be captured by reference, as the threads are joined before those objects go.
    threads.emplace_back([&, i] {
      for (int n = 0; n < 5; ++n) {
        // i * 10 + n keeps the ids distinct across threads: thread 3 uses c30 to c34.
        const Clip clip = make_clip("c" + std::to_string(i * 10 + n), "text", n);
        succeeded[i] += api_upload_clip(server.base(), "tok", clip, "PC").ok() ? 1 : 0;
      }
    });
  }
  // The counts may be read only after all the threads have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(8, 5), succeeded);
  EXPECT_EQ(server.requests().size(), 40u);
}

// ---- transport

TEST(ApiTransport, EveryFailureToGetAWholeAnswerIsOffline) {
  // The second value limits the whole call, here to 400 ms, so the cases that wait for a time-out
  // stay quick.
  const ApiTimeouts fast{milliseconds(1000), milliseconds(400)};
  const std::optional<ApiError> offline = ApiError{Kind::Offline, ""};

  RawServer silent("");
  EXPECT_EQ(api_fetch_clips(silent.base(), "tok", 0, fast).error, offline) << "never answers";
  EXPECT_EQ(silent.connections(), 1) << "the overall time-out, not a refused connection, ended it";

  // Promises 20 bytes, sends five and, because of the false, leaves the connection open. Only the
  // time-out can end this call.
  RawServer stalls("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"cur", false);
  EXPECT_EQ(api_fetch_clips(stalls.base(), "tok", 0, fast).error, offline) << "stalls mid-body";

  // Promises 100 bytes and closes after two. Those two are valid JSON, so the client has to notice
  // the missing length; parsing alone would take this for a whole answer.
  RawServer cut(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{}");
  EXPECT_EQ(api_fetch_clips(cut.base(), "tok", 0, fast).error, offline) << "closes mid-body";

  FakeServer hanging;
  FakeResponse never;
  never.hang = true;
  hanging.answer("POST", api("/v1/clips"), never);
  EXPECT_EQ(api_upload_clip(hanging.base(), "tok", make_clip("c", "t", 1), "PC", fast).error,
            offline)
      << "handler never returns";

  std::string closed_base;
  {
    // The inner scope destroys the server and keeps its address, which leaves a base on which
    // nothing listens any more.
    RawServer gone("x");
    closed_base = gone.base();
  }
  EXPECT_EQ(api_fetch_clips(closed_base, "tok", 0, fast).error, offline) << "refused";
  // The top-level domain "invalid" is reserved and never resolves, so the lookup fails on any
  // network.
  EXPECT_EQ(api_fetch_clips("http://host.invalid/api/quillboard", "tok", 0, fast).error, offline)
      << "name resolution";
}

TEST(ApiTransport, DecodesGzipAnswers) {
  // The length is passed explicitly because the data contains zero bytes, at which a plain C
  // string would end. The same 44 is the Content-Length below, which counts the bytes as sent and
  // not as decoded.
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xab\x56\x4a\x2e\x2d\x2a\xce\x2f\x52\xb2\x32\x31"
      "\xd2\x51\x4a\xce\xc9\x2c\x28\x56\xb2\x8a\x8e\xad\x05\x00\x34\xc1\xae\xa6\x18\x00\x00\x00",
      44);
  RawServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
      "Content-Length: 44\r\nConnection: close\r\n\r\n" +
      gzipped);
  const ApiResult result = api_fetch_clips(server.base(), "tok", 0);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.body, json::parse(R"({"cursor":42,"clips":[]})"));
}

TEST(ApiTransport, TheWholeTimeOutHoldsWithinOneRequest) {
  // The head comes in time, then the body stalls. Half a second after the call's end
  // (and well before a further wait of the call's whole length would end) the client
  // has given up.
  RawServer stalls({{milliseconds(1000), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"},
                    {milliseconds(3500), ""},
                    {milliseconds(4500), "{}"}});
  // The call may last until 3000 ms. A limit that started again when the head arrived at 1000 ms
  // would run to 4000 ms, so at 3500 ms, where the server has its empty piece, the two behaviours
  // differ.
  const ApiTimeouts three_seconds{milliseconds(1000), milliseconds(3000)};
  EXPECT_EQ(api_fetch_clips(stalls.base(), "tok", 0, three_seconds).error,
            (ApiError{Kind::Offline, ""}));
  // A limit that had started again would end in Offline too, so this is the check that tells the
  // two apart.
  EXPECT_TRUE(stalls.client_hung_up());
}

// Packs the text in a single deflate call. Level 1 is zlib's fastest, which matters since the
// bodies are padded up to the client's size caps. Any zlib failure aborts the test program,
// because no test could go on without the data.
std::string gzip(const std::string& text) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format, to match the Content-Encoding that answer_of declares.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  // deflateBound gives the largest size the output can reach, so one call with Z_FINISH has room
  // to complete. It must come after deflateInit2, whose settings it takes into account.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  // zlib declares its input pointer without const unless told otherwise; deflate only reads from
  // it, so casting const away changes nothing in text.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END means that all input was taken and the trailer written. Any other result would
  // leave a truncated stream.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  // Cuts off the unused part of the bound, which would otherwise follow the gzip stream as stray
  // zero bytes.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Content-Length is taken from the bytes that go out, thus after packing. Had it been taken from
// the body, the client would wait for bytes that never come.
std::string answer_of(const std::string& body, bool packed) {
  const std::string sent = packed ? gzip(body) : body;
  return std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
         (packed ? "Content-Encoding: gzip\r\n" : "") +
         "Content-Length: " + std::to_string(sent.size()) + "\r\nConnection: close\r\n\r\n" + sent;
}

// A body of exactly the cap is accepted and one byte more gives Offline. The padding packs down to
// very little, so a limit that counted only the received bytes would let the larger gzip answer
// through. Each kind of call is tried because their caps differ.
TEST(ApiTransport, AnswersAreCappedOnceDecoded) {
  using Call = std::function<ApiResult(const std::string& base)>;
  struct Case {
    const char* what;
    std::size_t cap;
    std::string json;  // padded with spaces to the size tried
    Call call;
    // Set for one row only, the clip upload; the others are tried with gzip alone.
    bool plainToo;  // tried unpacked as well
  } cases[] = {
      {"the clip download", API_DOWNLOAD_MAX_BYTES, R"({"clips":[],"cursor":1})",
       [](const std::string& base) { return api_fetch_clips(base, "tok", 0); }, false},
      {"the tiles exchange", API_TILES_MAX_BYTES, R"({"tiles":[]})",
       [](const std::string& base) { return api_sync_tiles(base, "tok", "desk", {}); }, false},
      {"a clip upload", API_ANSWER_MAX_BYTES, "{}",
       [](const std::string& base) {
         return api_upload_clip(base, "tok", make_clip("c", "t", 1), "PC");
       },
       true},
      {"the sign-in", API_ANSWER_MAX_BYTES, R"({"accessToken":"a"})",
       [](const std::string& base) { return api_sign_in(base, "id", "dev", "PC"); }, false},
  };
  for (const Case& c : cases) {
    for (bool packed : {true, false}) {
      if (!packed && !c.plainToo) continue;
      for (std::size_t size : {c.cap, c.cap + 1}) {
        SCOPED_TRACE(std::string(c.what) + (packed ? ", gzip, " : ", plain, ") +
                     std::to_string(size) + " bytes");
        std::string body = c.json;
        // Spaces after the value are legal JSON, so the padded body still parses and its size is
        // the only ground for refusing it.
        body.resize(size, ' ');
        RawServer server(answer_of(body, packed));
        // answer_of has already built the answer from it, so the padded text can go before the
        // client decodes a copy of its own.
        body = {};
        const ApiResult result = c.call(server.base());
        if (size == c.cap)
          EXPECT_TRUE(result.ok());
        else
          EXPECT_EQ(result.error, (ApiError{Kind::Offline, ""}));
      }
    }
  }
}

// One entry more than CLIP_DOWNLOAD_LIMIT makes the whole answer an Offline error; the entries
// within the limit aren't kept. A download of exactly the limit must still pass, because that is
// what a full page looks like.
TEST(ApiReading, ADownloadOfMoreClipsThanAskedForIsGarbled) {
  for (int count : {CLIP_DOWNLOAD_LIMIT, CLIP_DOWNLOAD_LIMIT + 1}) {
    SCOPED_TRACE(count);
    json clips = json::array();
    for (int i = 0; i < count; ++i)
      clips.push_back({{"clientId", "c" + std::to_string(i)}, {"text", "t"}});
    FakeServer server;
    server.answer("GET", api("/v1/clips"),
                  FakeResponse(200, json{{"clips", clips}, {"cursor", 9}}.dump()));
    const ApiResult result = api_fetch_clips(server.base(), "tok", 0);
    if (count == CLIP_DOWNLOAD_LIMIT)
      EXPECT_TRUE(result.ok());
    else
      EXPECT_EQ(result.error, (ApiError{Kind::Offline, ""}));
  }
}

// ---- redirects

struct RedirectCase {
  int status;
  bool sameOrigin;
  std::string method;  // of the redirected request
  // True for 307 and 308, which repeat the request as it was. After 301, 302 and 303 a POST
  // becomes a GET without a body.
  bool keepsBody;
};

// The token is dropped on a redirect even when it stays on the same server, which the two
// same-origin rows check. The user agent, in contrast, is sent again.
TEST(ApiRedirect, FollowsWithoutCarryingAuthorization) {
  const std::vector<RedirectCase> cases = {
      {307, false, "POST", true}, {308, false, "POST", true}, {303, false, "GET", false},
      {302, false, "GET", false}, {301, false, "GET", false}, {307, true, "POST", true},
      {302, true, "GET", false},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.sameOrigin ? " same origin" : " other origin"));
    FakeServer first;
    FakeServer other;
    FakeServer& target = c.sameOrigin ? first : other;
    // The same-origin form is a bare path, so the client also has to resolve a relative Location.
    // The other form names a second server with an origin of its own.
    const std::string location = c.sameOrigin ? "/moved" : other.origin() + "/moved";
    first.redirect("POST", api("/v1/clips"), c.status, location);
    // Only the expected method gets this answer, so a client that turned a POST into a GET
    // wrongly, or failed to, would not land.
    target.answer(c.method, "/moved", FakeResponse(200, R"({"landed":true})"));

    const ApiResult result = api_upload_clip(first.base(), "tok-123", make_clip("c", "t", 1), "PC");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.body, json::parse(R"({"landed":true})"));
    // Filtered by path because in the same-origin rows this server records the redirected request
    // as well.
    ASSERT_EQ(first.requests_to(api("/v1/clips")).size(), 1u);
    EXPECT_EQ(first.requests_to(api("/v1/clips"))[0].header("authorization"), "Bearer tok-123");
    const std::vector<RecordedRequest> landed = target.requests_to("/moved");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].method, c.method);
    // Asks whether the header is there at all, so that an empty Authorization would fail too.
    EXPECT_FALSE(landed[0].has_header("authorization"));
    EXPECT_EQ(landed[0].header("user-agent"), "Quillboard-Desktop/0.3.4");
    // The first request on this server is the original upload, so its recorded body is what a 307
    // or 308 must deliver again unchanged.
    EXPECT_EQ(landed[0].body, c.keepsBody ? first.requests()[0].body : "");
  }
}

TEST(ApiRedirect, FollowsAtMostFiveTimes) {
  FakeServer server;
  server.redirect("GET", api("/v1/clips"), 302, "/hop1");
  // The first redirect leads to /hop1 and this loop adds four, from /hop1 to /hop5, which makes
  // five in all.
  for (int hop = 1; hop < 5; ++hop) {
    server.redirect("GET", "/hop" + std::to_string(hop), 302, "/hop" + std::to_string(hop + 1));
  }
  server.answer("GET", "/hop5", FakeResponse(200, R"({"cursor":5})"));
  EXPECT_EQ(api_fetch_clips(server.base(), "tok", 0).body, json::parse(R"({"cursor":5})"));

  // Replaces the answer at /hop5 with a sixth redirect. The client must stop there with Offline,
  // and the last check shows that it never asked for /hop6.
  server.redirect("GET", "/hop5", 302, "/hop6");
  server.answer("GET", "/hop6", FakeResponse(200, R"({"cursor":6})"));
  EXPECT_EQ(api_fetch_clips(server.base(), "tok", 0).error,
            std::optional<ApiError>(ApiError{Kind::Offline, ""}));
  EXPECT_TRUE(server.requests_to("/hop6").empty());
}

// The file exists and holds valid JSON, so a client that followed the file address would return a
// body without error. A missing file would end in Offline either way and prove nothing.
TEST(ApiRedirect, NeverLeavesHttp) {
  const std::string path = ::testing::TempDir() + "api_redirect_target.json";
  {
    // The scope closes the stream, so the content is on disk before the call.
    std::ofstream file(path);
    file << R"({"leaked":true})";
  }
  FakeServer server;
  server.redirect("GET", api("/v1/clips"), 302, "file://" + path);
  EXPECT_EQ(api_fetch_clips(server.base(), "tok", 0).error,
            std::optional<ApiError>(ApiError{Kind::Offline, ""}));
  // The check above is an EXPECT and not an ASSERT, so a failure still gets here and the file is
  // removed.
  std::remove(path.c_str());
}

#ifndef _WIN32
// The HTTPS cases need the OpenSSL test server. On Windows the refusal to leave
// https for http is the same code in api.cpp; wine's Schannel trusts any
// certificate, so certificate checks are made on real Windows only.

// Talks https to loopback with the test certificate; time-outs stay short.
ApiTimeouts trusting_test_certificate() {
  // Only caFile is set; the time limits keep the defaults of ApiTimeouts.
  ApiTimeouts timeouts;
  timeouts.caFile = test::test_ca_file();
  return timeouts;
}

TEST(ApiRedirect, NeverLeavesHttpsForHttp) {
  struct Case {
    const char* name;
    int status;
    bool toHttps;
  };
  const Case cases[] = {
      {"307 to https", 307, true}, {"308 to https", 308, true}, {"302 to https", 302, true},
      {"307 to http", 307, false}, {"308 to http", 308, false}, {"302 to http", 302, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsServer first;
    HttpsServer secure;
    FakeServer plain;
    // Both servers answer both methods, because 307 and 308 arrive as POST and 302 as GET. With
    // the plain server ready to answer, following the redirect to it would succeed, so an error
    // can only come from the client's refusal.
    secure.answer("POST", "/moved", FakeResponse(200, R"({"landed":true})"));
    secure.answer("GET", "/moved", FakeResponse(200, R"({"landed":true})"));
    plain.answer("POST", "/moved", FakeResponse(200, R"({"landed":true})"));
    plain.answer("GET", "/moved", FakeResponse(200, R"({"landed":true})"));
    const std::string target = (c.toHttps ? secure.origin() : plain.origin()) + "/moved";
    first.redirect("POST", api("/v1/clips"), c.status, target);

    const ApiResult result = api_upload_clip(first.base(), "tok", make_clip("c", "secret text", 1),
                                             "PC", trusting_test_certificate());
    // The upload must have reached the first server; otherwise no redirect was ever met and an
    // untouched plain server would show nothing.
    ASSERT_EQ(first.requests_to(api("/v1/clips")).size(), 1u);
    if (c.toHttps) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result.body, json::parse(R"({"landed":true})"));
      EXPECT_EQ(secure.requests_to("/moved").size(), 1u);
    } else {
      EXPECT_EQ(result.error, std::optional<ApiError>(ApiError{Kind::Offline, ""}));
      EXPECT_TRUE(plain.requests().empty()) << "the body went out unencrypted";
    }
  }
}

TEST(ApiTransport, HttpsNeedsATrustedCertificate) {
  HttpsServer server;
  server.answer("GET", api("/v1/clips"), FakeResponse(200, R"({"cursor":1})"));
  EXPECT_EQ(api_fetch_clips(server.base(), "tok", 0, trusting_test_certificate()).body,
            json::parse(R"({"cursor":1})"));
  // Without the test's authority the same server is a stranger.
  EXPECT_EQ(api_fetch_clips(server.base(), "tok", 0).error,
            std::optional<ApiError>(ApiError{Kind::Offline, ""}));
  // Still one request, the one from the first call: the second ended while the connection was
  // being set up, before its token was sent.
  EXPECT_EQ(server.requests_to(api("/v1/clips")).size(), 1u);
}
#endif

// ---- lenient reading

TEST(ApiReading, IntegersOnlyWithoutFractionOrExponentInsideInt64) {
  // 9223372036854775808 is one above INT64_MAX but fits an unsigned 64-bit value, so the parser
  // keeps it as an integer and the reader has to check the range itself. 18446744073709551616 fits
  // neither type and is parsed as a floating-point number. So are 17.0 and 1e2, which are refused
  // although their values are whole.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {R"({"n":17})", 17},
      {R"({"n":-5})", -5},
      {R"({"n":0})", 0},
      {R"({"n":9223372036854775807})", INT64_MAX},
      {R"({"n":-9223372036854775808})", INT64_MIN},
      {R"({"n":9223372036854775808})", std::nullopt},
      {R"({"n":-9223372036854775809})", std::nullopt},
      {R"({"n":18446744073709551616})", std::nullopt},
      {R"({"n":17.0})", std::nullopt},
      {R"({"n":1e2})", std::nullopt},
      {R"({"n":"17"})", std::nullopt},
      {R"({"n":null})", std::nullopt},
      {R"({"n":true})", std::nullopt},
      {R"({"m":1})", std::nullopt},
      {R"([17])", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_int_member(json::parse(text), "n"), expected) << text;
  }
}

// A member of the wrong type gives the caller's default and is never converted. An empty string is
// of the right type, so "e" reads as "" and not as the default "d".
TEST(ApiReading, WrongTypesCountAsMissing) {
  const json answer =
      json::parse(R"({"s":"x","n":5,"z":null,"o":{},"a":[1],"t":true,"yes":"yes","one":1,"e":""})");
  EXPECT_EQ(read_string_member(answer, "s", "d"), "x");
  EXPECT_EQ(read_string_member(answer, "e", "d"), "");
  for (const char* key : {"n", "z", "o", "a", "t", "missing"}) {
    EXPECT_EQ(read_string_member(answer, key, "d"), "d") << key;
  }
  EXPECT_TRUE(read_bool_member(answer, "t"));
  // Each key is read with both defaults. As the result follows the default each time, "yes" and 1
  // are shown to be ignored and not taken as true or false.
  for (const char* key : {"yes", "one", "z", "missing"}) {
    EXPECT_FALSE(read_bool_member(answer, key)) << key;
    EXPECT_TRUE(read_bool_member(answer, key, true)) << key;
  }
  EXPECT_EQ(read_array_member(answer, "a"), json::array({1}));
  EXPECT_EQ(read_array_member(answer, "o"), json::array());
  EXPECT_EQ(read_array_member(json("not an object"), "a"), json::array());
}

// Each field falls back to an empty string on its own. The account must be an object: in the
// second row it is the address itself as a string, and no email is read from it.
TEST(ApiReading, SignInAnswer) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"({"accessToken":"t","account":{"email":"a@b.c"}})", "t", "a@b.c"},
      {R"({"accessToken":5,"account":"a@b.c"})", "", ""},
      {R"({"account":{"email":7}})", "", ""},
      {R"([])", "", ""},
  };
  for (const auto& [text, token, email] : cases) {
    const SignInAnswer answer = read_sign_in_answer(json::parse(text));
    EXPECT_EQ(answer.accessToken, token) << text;
    EXPECT_EQ(answer.email, email) << text;
  }
}

TEST(ApiReading, ClipDownloadAppliesDefaultsPerEntry) {
  // Stands in for the current time, which an entry without a usable createdAt receives.
  const std::int64_t now = 1'700'000'000'000;
  // Of the six elements three become entries: the complete one, the one whose members all have
  // wrong types, and {}. The string, the number and null are skipped, as they aren't objects. A
  // bad member therefore costs its own value only, not the entry.
  const ClipDownload full = read_clip_download(json::parse(R"({"cursor":17,"clips":[
      {"clientId":"c1","deleted":true,"deviceId":"d","text":"x","createdAt":5,
       "deviceName":"N","pinned":true,"title":"T","pinOrder":-2},
      {"clientId":3,"deleted":"yes","deviceId":null,"text":["x"],"createdAt":5.0,
       "deviceName":{},"pinned":1,"title":false,"pinOrder":"4"},
      "not an entry", 7, null,
      {}]})"),
                                               now);
  EXPECT_EQ(full.cursor, 17);
  ASSERT_EQ(full.entries.size(), 3u);
  const DownloadEntry& read = full.entries[0];
  EXPECT_EQ(read.clientId, "c1");
  EXPECT_TRUE(read.deleted);
  EXPECT_EQ(read.deviceId, "d");
  EXPECT_EQ(read.text, "x");
  EXPECT_EQ(read.createdAt, 5);
  EXPECT_EQ(read.deviceName, "N");
  EXPECT_TRUE(read.pinned);
  EXPECT_EQ(read.title, "T");
  EXPECT_EQ(read.pinOrder, -2);
  // Wrong types and missing members must give the same defaults. The 5.0 is no integer to the
  // reader, so createdAt becomes now in both entries.
  for (const DownloadEntry& fallback : {full.entries[1], full.entries[2]}) {
    EXPECT_EQ(fallback.clientId, "");
    EXPECT_FALSE(fallback.deleted);
    EXPECT_EQ(fallback.deviceId, "");
    EXPECT_EQ(fallback.text, "");
    EXPECT_EQ(fallback.createdAt, now);
    EXPECT_EQ(fallback.deviceName, "");
    EXPECT_FALSE(fallback.pinned);
    EXPECT_EQ(fallback.title, "");
    EXPECT_EQ(fallback.pinOrder, 0);
  }

  // A text longer than a local clip may be is left out; a deletion carries no text that counts.
  const std::string longest(DOWNLOAD_TEXT_MAX_BYTES, 'x');
  // "fits" has exactly DOWNLOAD_TEXT_MAX_BYTES and stays, while "over" is one byte longer and
  // goes. "gone" is as long as "over" but is kept because it is marked deleted, so two of the
  // three remain.
  const ClipDownload sized = read_clip_download(
      json{{"clips",
            {{{"clientId", "fits"}, {"text", longest}},
             {{"clientId", "over"}, {"text", longest + "x"}},
             {{"clientId", "gone"}, {"text", longest + "x"}, {"deleted", true}}}}},
      now);
  ASSERT_EQ(sized.entries.size(), 2u);
  EXPECT_EQ(sized.entries[0].clientId, "fits");
  EXPECT_EQ(sized.entries[1].clientId, "gone");

  // A cursor that is a string or has a fraction counts as absent, and so does anything in an
  // answer that isn't an object. None of these may throw or yield an entry.
  for (const char* text : {R"({"cursor":"17","clips":{}})", R"({"cursor":17.0})", "[]", "null"}) {
    const ClipDownload empty = read_clip_download(json::parse(text), now);
    EXPECT_EQ(empty.cursor, std::nullopt) << text;
    EXPECT_TRUE(empty.entries.empty()) << text;
  }
}

}  // namespace
}  // namespace qb
