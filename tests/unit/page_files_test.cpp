// The page's embedded files and its origin: what is served where, with which
// headers, and where the page may go.
#include "platform/common/page_files.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/common/page_origin.h"

namespace qb::common {
namespace {

// Checks the embedded files first by path, through embedded_file and mime_type_for, then by full
// URL, through page_response with its status and headers, and last where may_navigate lets the
// page go. In between, a walk from index.html follows the references in the files themselves, so a
// module added to the page needs no change here.
TEST(PageFiles, AreServedWhole) {
  for (const char* path :
       {"/index.html", "/styles.css", "/main.js", "/i18n.js", "/bridge.js", "/logo.png"}) {
    auto f = embedded_file(path);
    ASSERT_TRUE(f) << path;
    EXPECT_GT(f->size(), 100u) << path;
  }
  EXPECT_NE(embedded_file("/index.html")->find("</html>"), std::string::npos);
  EXPECT_EQ(embedded_file("/logo.png")->substr(0, 4), "\x89PNG");
  EXPECT_NE(embedded_file("/bridge.js")->find("__quillDispatch"), std::string::npos);
  // Paths are matched exactly: the leading slash is required, "/" does not stand for index.html,
  // and ".." is not resolved.
  for (const char* path :
       {"/", "/missing.js", "index.html", "/../index.html", "/logo.svg", "/package.json"})
    EXPECT_FALSE(embedded_file(path)) << path;
  EXPECT_EQ(mime_type_for("/main.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/styles.css"), "text/css");
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/logo.png"), "image/png");
}

// The page tests serve web/ itself; only this sees a module missing from the
// embedded list, which would leave the program's page without its script.
TEST(PageFiles, EveryFileThePageLoadsIsEmbedded) {
  // Excluding the colon skips addresses with a scheme, which are not embedded files.
  const std::regex html_ref(R"re((?:src|href)="([^":]+)")re");
  // Takes static and dynamic imports, but only single-quoted ones starting with ./, so
  // './model.js' yields model.js.
  const std::regex js_ref(R"re((?:from|import)\s*\(?\s*'\./([^']+)')re");
  std::vector<std::string> todo = {"/index.html"};
  std::set<std::string> seen;
  while (!todo.empty()) {
    std::string path = todo.back();
    todo.pop_back();
    // Modules may import each other; skipping paths already seen lets the walk end.
    if (!seen.insert(path).second) continue;
    auto body = embedded_file(path);
    ASSERT_TRUE(body) << path << " is loaded by the page but not embedded";
    bool js = path.ends_with(".js");
    // Other types, such as styles and images, must exist but are not searched for further
    // references.
    if (!js && !path.ends_with(".html")) continue;
    const std::regex& ref = js ? js_ref : html_ref;
    for (std::sregex_iterator it(body->begin(), body->end(), ref), end; it != end; ++it)
      todo.push_back("/" + (*it)[1].str());
  }
  // Patterns that matched nothing would end the walk at index.html without a failure; these two
  // names catch that.
  EXPECT_TRUE(seen.contains("/main.js"));
  EXPECT_TRUE(seen.contains("/model.js"));
}

TEST(PageOrigin, ServesTheEmbeddedFilesOfItsOriginOnlyUnderThePolicy) {
  const std::string csp = "default-src 'self'";
  // The query and fragment are dropped before the lookup, and the host must match whole, so
  // app.example is refused. Text types gain a charset, the image does not.
  struct Case {
    const char* url;
    int status;
    const char* mime;
  } cases[] = {
      {"quill://app/index.html", 200, "text/html; charset=utf-8"},
      {"quill://app/styles.css?v=2#top", 200, "text/css; charset=utf-8"},
      {"quill://app/logo.png", 200, "image/png"},
      {"quill://app/", 404, ""},
      {"quill://app/missing.js", 404, ""},
      {"quill://app.example/index.html", 404, ""},
      {"quill://other/index.html", 404, ""},
      {"https://app/index.html", 404, ""},
      {"quill://app", 404, ""},
  };
  for (const auto& c : cases) {
    PageResponse r = page_response(c.url, csp);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(r.mime, c.mime) << c.url;
    if (r.status != 200) {
      EXPECT_TRUE(r.body.empty() && r.headers.empty()) << c.url;
      continue;
    }
    // Comparing vectors fixes the order of the headers as well as their values, so an added header
    // must be listed here too.
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Content-Type", c.mime},
                             {"Content-Security-Policy", csp},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Cache-Control", "no-store"}}))
        << c.url;
    // Only rows with status 200 get this far, so path_in_origin is expected to hold a path when
    // dereferenced.
    EXPECT_EQ(r.body, embedded_file(*path_in_origin(c.url))) << c.url;
  }
  EXPECT_EQ(page_url("index.html"), "quill://app/index.html");
}

TEST(PageOrigin, ThePageStaysOnItsOriginInItsOwnFrame) {
  // The same address is allowed in the page's own frame and refused for a new window. The app.evil
  // row fails if the origin is compared only as a prefix.
  struct Case {
    const char* url;
    bool new_window;
    bool allowed;
  } cases[] = {
      {"quill://app/index.html", false, true}, {"quill://app/index.html#settings", false, true},
      {"quill://app/index.html", true, false}, {"https://example.com/", false, false},
      {"https://example.com/", true, false},   {"quill://app.evil/index.html", false, false},
      {"file:///etc/passwd", false, false},    {"about:blank", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_navigate(c.url, c.new_window), c.allowed) << c.url << " " << c.new_window;
}

}  // namespace
}  // namespace qb::common
