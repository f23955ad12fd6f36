// A stand-in for the back-office web application, for the end-to-end test: it serves the
// page a browser opens (which sends the scan command to the program) and receives the
// upload the program makes. Each upload is written to <folder>/upload-N.pdf, with its
// request target in <folder>/upload-N.txt.
//
// web_service <port> <folder> [stall]
// With "stall" an upload is read and then never answered (a service that hangs).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Reads the program's port and the service address from its own query string, POSTs the
// command as JSON (so the browser sends a preflight first) and shows the answer.
const char* const Page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Vestla</title></head>
<body><p id="result">waiting</p>
<script>
const query = new URLSearchParams(location.search);
fetch("http://127.0.0.1:" + query.get("port") + "/", {
  method: "POST",
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify({
    command: "scan",
    resturl: location.origin + "/api",
    token: "e2e-token-0123456789",
    session: "session & more",
  }),
})
  .then(async (reply) => {
    document.getElementById("result").textContent = "reply " + reply.status + " " + (await reply.text());
  })
  .catch((error) => {
    document.getElementById("result").textContent = "failed " + error;
  });
</script></body></html>
)";

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "stall")) {
        std::fprintf(stderr, "usage: web_service <port> <folder> [stall]\n");
        return 2;
    }
    const int Port = std::stoi(argv[1]);
    const std::string Folder = argv[2];
    const bool Stall = argc == 4;
    // Uploads may come on different connections, each served on a worker thread of its own.
    std::atomic<int> Uploads{0};

    httplib::Server Server;
    Server.Get("/page.html", [](const httplib::Request&, httplib::Response& Response) {
        Response.set_content(Page, "text/html; charset=utf-8");
    });
    Server.Post("/api/upload", [&](const httplib::Request& Request, httplib::Response& Response) {
        const std::string Name = Folder + "/upload-" + std::to_string(++Uploads);
        std::ofstream(Name + ".pdf", std::ios::binary) << Request.body;
        std::ofstream(Name + ".txt") << Request.target << "\n"
                                     << Request.get_header_value("Authorization") << "\n"
                                     << Request.get_header_value("Content-Type") << "\n";
        if (Stall)
            std::this_thread::sleep_for(std::chrono::hours(1));
        Response.status = 201;
        Response.set_content("stored", "text/plain");
    });
    return Server.listen("127.0.0.1", Port) ? 0 : 1;
}
