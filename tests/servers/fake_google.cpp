// A stand-in for Google's authorization endpoint for the end-to-end tests:
//   fake_google PORT ANSWER_FILE
// GET /auth checks the sign-in's parameters and redirects the browser to its
// redirect_uri with a fragment, as the id-token flow does. ANSWER_FILE, read at
// every request, says how: "token ID_TOKEN", "deny" (the user cancelled) or "hold"
// (the user is still choosing: a page, no redirect, and the state is printed so the
// test can finish the sign-in itself).
// Prints one line per request without the token; exits 1 when the port is taken.
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string answer_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool has_param(const httplib::Request& req, const char* key, const char* value = nullptr) {
  return req.has_param(key) && (!value || req.get_param_value(key) == value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_google PORT ANSWER_FILE\n");
    return 2;
  }
  const int port = std::stoi(argv[1]);
  const std::string answer_file = argv[2];
  httplib::Server server;
  // Without the library's SO_REUSEPORT: a second copy must fail, not share the port.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get("/auth", [&](const httplib::Request& req, httplib::Response& res) {
    const bool complete = has_param(req, "client_id") && has_param(req, "redirect_uri") &&
                          has_param(req, "response_type", "id_token") &&
                          has_param(req, "scope", "openid email profile") &&
                          has_param(req, "state") && has_param(req, "nonce") &&
                          has_param(req, "prompt", "select_account");
    const std::string answer = answer_line(answer_file);
    std::printf("GET /auth complete=%d answer=%s\n", complete ? 1 : 0,
                answer.rfind("token ", 0) == 0 ? "token" : answer.c_str());
    std::fflush(stdout);
    if (!complete) {
      res.status = 400;
      res.set_content("incomplete sign-in request", "text/plain");
      return;
    }
    if (answer == "hold") {
      std::printf("held state=%s\n", req.get_param_value("state").c_str());
      std::fflush(stdout);
      res.set_content("Choose an account", "text/plain");
      return;
    }
    const std::string state = httplib::detail::encode_query_param(req.get_param_value("state"));
    std::string fragment;
    if (answer.rfind("token ", 0) == 0)
      fragment = "id_token=" + httplib::detail::encode_query_param(answer.substr(6)) +
                 "&state=" + state + "&authuser=0&prompt=consent";
    else
      fragment = "error=access_denied&state=" + state;
    res.set_redirect(req.get_param_value("redirect_uri") + "#" + fragment, 302);
  });
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "fake_google: 127.0.0.1:%d is taken\n", port);
    return 1;
  }
  std::printf("listening on %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
