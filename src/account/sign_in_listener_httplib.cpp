// Linux: the sign-in listener on cpp-httplib.
#include <httplib.h>
#include <sys/socket.h>

#include <thread>

#include "account/sign_in_listener.h"
#include "base/threads.h"

namespace qb {

struct SignInListener {
  httplib::Server server;
  LoopbackQueue queue;
};

LoopbackQueue& listener_queue(SignInListener& listener) { return listener.queue; }

namespace {

// Without SO_REUSEPORT, which the library's default sets: with it a second
// listener of the same user would bind the port too and share the browser's requests.
void listener_socket_options(socket_t sock) {
  const int yes = 1;
  // A port left in TIME_WAIT by the last sign-in can be bound again at once; on
  // Linux this never lets two sockets listen on one port (on Windows it would:
  // there the exclusive-use option is the one to set).
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

httplib::Server::HandlerResponse serve(SignInListener& l, const httplib::Request& req,
                                       httplib::Response& res) {
  const std::optional<LoopbackAnswer> answer = hand_over(l.queue, req.target);
  if (!answer) {
    // The sign-in has ended meanwhile: nothing will answer this one.
    res.status = 503;
    return httplib::Server::HandlerResponse::Handled;
  }
  res.status = answer->status;
  if (!answer->contentType.empty()) res.set_content(answer->body, answer->contentType.c_str());
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

std::shared_ptr<SignInListener> open_sign_in_listener() {
  auto listener = std::make_shared<SignInListener>();
  SignInListener& l = *listener;
  l.server.set_socket_options(listener_socket_options);
  // Every method reaches the routes: the method is not looked at.
  l.server.set_pre_routing_handler(
      [&l](const httplib::Request& req, httplib::Response& res) { return serve(l, req, res); });
  if (!l.server.bind_to_port(SIGN_IN_HOST, SIGN_IN_PORT)) return nullptr;
  // The accept thread owns the listener: the server's own threads may still be
  // finishing a connection after the sign-in thread has closed it.
  start_detached([listener] {
    listener->server.listen_after_bind();
    end_accepting(listener->queue);
  });
  // stop() is lost on a server whose accept loop has not begun, and its socket
  // would stay bound: wait for the loop, which takes no time at all.
  for (;;) {
    if (l.server.is_running()) break;
    {
      std::lock_guard<std::mutex> hold(l.queue.lock);
      if (l.queue.acceptEnded) break;
    }
    std::this_thread::yield();
  }
  return listener;
}

void close_sign_in_listener(SignInListener& l) {
  close_queue(l.queue);
  l.server.stop();
}

}  // namespace qb
