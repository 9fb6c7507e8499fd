// The product's server as far as a sign-in needs it, for the end-to-end tests:
//   fake_signin_api PORT
// POST /api/quillboard/v1/auth/google exchanges an id token "e2e-id:EMAIL" for an
// access token of that account; any other id token is refused with 401. The sync
// requests get empty answers, so a signed-in program stays "Synced". Prints one
// line per request (never a token); exits 1 when the port is taken.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

constexpr const char* kBase = "/api/quillboard";
constexpr const char* kIdPrefix = "e2e-id:";

void log_request(const httplib::Request& req, int status) {
  std::printf("%s %s %d\n", req.method.c_str(), req.path.c_str(), status < 0 ? 200 : status);
  std::fflush(stdout);
}

void answer_json(httplib::Response& res, const nlohmann::json& body) {
  res.set_content(body.dump(), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_signin_api PORT\n");
    return 2;
  }
  const int port = std::stoi(argv[1]);
  std::atomic<int> issued{0};
  httplib::Server server;
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const std::string base = kBase;

  server.Post(base + "/v1/auth/google", [&](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    const bool well_formed =
        body.is_object() && body.size() == 3 && body.value("deviceId", "").rfind("desk-", 0) == 0 &&
        body.contains("deviceName") && body["deviceName"].is_string() && body.contains("idToken") &&
        body["idToken"].is_string() && !req.has_header("Authorization");
    const std::string id_token = well_formed ? body["idToken"].get<std::string>() : "";
    if (!well_formed) {
      res.status = 400;
      answer_json(res, {{"message", "Malformed sign-in request."}});
    } else if (id_token.rfind(kIdPrefix, 0) != 0) {
      res.status = 401;
      answer_json(res, {{"message", "Invalid Google token."}});
    } else {
      answer_json(res, {{"accessToken", "e2e-access-" + std::to_string(++issued)},
                        {"account", {{"email", id_token.substr(7)}}}});
    }
    log_request(req, res.status);
  });

  const auto empty_object = [](const httplib::Request& req, httplib::Response& res) {
    answer_json(res, nlohmann::json::object());
    log_request(req, res.status);
  };
  for (const char* path :
       {"/v1/clips", "/v1/clips/update", "/v1/clips/delete", "/v1/clips/clear", "/v1/auth/logout"})
    server.Post(base + path, empty_object);
  server.Get(base + "/v1/clips", [](const httplib::Request& req, httplib::Response& res) {
    answer_json(res, {{"cursor", 0}, {"clips", nlohmann::json::array()}});
    log_request(req, res.status);
  });
  server.Post(base + "/v1/sync", [](const httplib::Request& req, httplib::Response& res) {
    answer_json(res, {{"tiles", nlohmann::json::array()}});
    log_request(req, res.status);
  });

  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "fake_signin_api: 127.0.0.1:%d is taken\n", port);
    return 1;
  }
  std::printf("listening on %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
