// The demo's web service, on a loopback port: serves the demo page and the client script,
// receives the program's uploads like a back office would, and lists what it received.
//
//   demo_service [--port <port>] [--pages <folder>] <web folder> <received folder>
//
// GET /                      the received PDFs, newest first
// GET /received/upload-<n>.pdf
// GET /<name>                a file of the web folder (or of the --pages folder)
// POST /api/upload           stores the PDF and what came with it, answers 201
// POST /status/<code>/api/upload   answers <code> with a short page, stores nothing
//
// Without --port (or with 0) it takes a free port. Once it listens it prints
// "http://127.0.0.1:<port>" on standard output, then a line on standard error for each PDF
// it stores. SIGTERM or SIGINT end it.
#include "received_page.h"
#include "received_store.h"
#include "web_folders.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

namespace {

using namespace vestla::demo;

// A scan of many colour pages at a high resolution stays well below this.
constexpr std::size_t MaxUploadSize = 256 * 1024 * 1024;

struct TOptions {
    int Port = 0;
    std::filesystem::path WebFolder;
    std::filesystem::path PagesFolder;
    std::filesystem::path ReceivedFolder;
};

std::optional<TOptions> ReadOptions(int argc, char** argv) {
    TOptions Options;
    std::vector<std::string> Folders;
    for (int Index = 1; Index < argc; ++Index) {
        const std::string Argument = argv[Index];
        if (Argument == "--port" && Index + 1 < argc) {
            try {
                Options.Port = std::stoi(argv[++Index]);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            if (Options.Port < 0 || Options.Port > 65535)
                return std::nullopt;
        } else if (Argument == "--pages" && Index + 1 < argc) {
            Options.PagesFolder = argv[++Index];
        } else if (Argument.starts_with("-")) {
            return std::nullopt;
        } else {
            Folders.push_back(Argument);
        }
    }
    if (Folders.size() != 2)
        return std::nullopt;
    Options.WebFolder = Folders[0];
    Options.ReceivedFolder = Folders[1];
    return Options;
}

std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char Character) { return std::tolower(Character); });
    return Text;
}

// A page of another site that a DNS name of its own leads to 127.0.0.1 names that name:
// only our own address and "localhost" are served, so such a page reads no received PDF.
bool HostIsOurs(const httplib::Request& Request, int Port) {
    if (!Request.has_header("Host"))
        return true;
    const std::string Host = Lower(Request.get_header_value("Host"));
    const std::string PortText = ":" + std::to_string(Port);
    return Request.get_header_value_count("Host") == 1 &&
           (Host == "127.0.0.1" + PortText || Host == "localhost" + PortText);
}

void AnswerText(httplib::Response& Response, int Status, const std::string& Text) {
    Response.status = Status;
    Response.set_content(Text + "\n", "text/plain; charset=utf-8");
}

void ServeReceived(const TReceivedStore& Store, const std::string& Name,
                   httplib::Response& Response) {
    const std::optional<std::filesystem::path> Path = Store.Find(Name);
    if (!Path) {
        AnswerText(Response, 404, "no such document");
        return;
    }
    std::ifstream In(*Path, std::ios::binary);
    Response.set_content(
        std::string{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()},
        "application/pdf");
    Response.set_header("Content-Disposition", "inline; filename=\"" + Name + "\"");
}

void ServeWebFile(const TWebFolders& Web, const std::string& Name, httplib::Response& Response) {
    std::optional<TWebFile> File = Web.Read(Name);
    if (!File) {
        AnswerText(Response, 404, "not found");
        return;
    }
    Response.set_content(std::move(File->Bytes), File->ContentType.c_str());
}

void ReceiveUpload(TReceivedStore& Store, const httplib::Request& Request,
                   httplib::Response& Response) {
    const TUploadHeaders Headers{Request.target, Request.get_header_value("Authorization"),
                                 Request.get_header_value("Content-Type")};
    std::string Name;
    switch (Store.Store(Request.body, Headers, Name)) {
    case TStoreResult::Stored:
        std::cerr << "Received " << (Store.Folder() / Name).string() << std::endl;
        Response.status = 201;
        Response.set_content(R"({"stored":")" + Name + R"("})", "application/json");
        return;
    case TStoreResult::NotPdf:
        AnswerText(Response, 415, "not a PDF");
        return;
    case TStoreResult::Full:
        AnswerText(Response, 507, "the folder of received documents is full");
        return;
    }
}

// A web service that fails, for the tests: the status with a short page, as servers answer.
void AnswerStatus(const std::string& Code, httplib::Response& Response) {
    const int Status = std::stoi(Code);
    if (Status < 200 || Status > 599) {
        AnswerText(Response, 404, "not found");
        return;
    }
    Response.status = Status;
    Response.set_content("<!doctype html><title>" + Code + "</title><p>Prufuþjónustan svarar " +
                             Code + ".</p>",
                         "text/html; charset=utf-8");
}

void RegisterRoutes(httplib::Server& Server, TReceivedStore& Store, const TWebFolders& Web,
                    int Port) {
    using THandled = httplib::Server::HandlerResponse;
    Server.set_pre_routing_handler(
        [Port](const httplib::Request& Request, httplib::Response& Response) {
            Response.set_header("X-Content-Type-Options", "nosniff");
            Response.set_header("Cache-Control", "no-store");
            if (HostIsOurs(Request, Port))
                return THandled::Unhandled;
            AnswerText(Response, 403, "unknown host");
            return THandled::Handled;
        });
    Server.Get("/", [&Store](const httplib::Request&, httplib::Response& Response) {
        Response.set_content(ReceivedPage(Store.List()), "text/html; charset=utf-8");
    });
    Server.Get(R"(/received/([^/]*))",
               [&Store](const httplib::Request& Request, httplib::Response& Response) {
                   ServeReceived(Store, Request.matches[1].str(), Response);
               });
    Server.Get(R"(/([^/]*))", [&Web](const httplib::Request& Request, httplib::Response& Response) {
        ServeWebFile(Web, Request.matches[1].str(), Response);
    });
    Server.Post("/api/upload",
                [&Store](const httplib::Request& Request, httplib::Response& Response) {
                    ReceiveUpload(Store, Request, Response);
                });
    Server.Post(R"(/status/([0-9]{3})/api/upload)",
                [](const httplib::Request& Request, httplib::Response& Response) {
                    AnswerStatus(Request.matches[1].str(), Response);
                });
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<TOptions> Options = ReadOptions(argc, argv);
    if (!Options) {
        std::cerr << "usage: demo_service [--port <port>] [--pages <folder>] <web folder> "
                     "<received folder>\n";
        return 2;
    }
    // Only the waiting thread below takes these; every thread made later inherits the mask.
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

    try {
        TReceivedStore Store(Options->ReceivedFolder);
        std::vector<std::filesystem::path> Folders{Options->WebFolder};
        if (!Options->PagesFolder.empty())
            Folders.push_back(Options->PagesFolder);
        const TWebFolders Web(std::move(Folders));

        httplib::Server Server;
        Server.set_payload_max_length(MaxUploadSize);
        const int Port = Options->Port == 0 ? Server.bind_to_any_port("127.0.0.1")
                         : Server.bind_to_port("127.0.0.1", Options->Port) ? Options->Port
                                                                           : -1;
        if (Port <= 0) {
            std::cerr << "demo_service: cannot listen on 127.0.0.1 port " << Options->Port << "\n";
            return 1;
        }
        RegisterRoutes(Server, Store, Web, Port);

        std::atomic<bool> Ended{false};
        std::thread Listener([&] {
            Server.listen_after_bind();
            Ended = true;
        });
        // stop() does nothing before the accept loop runs.
        while (!Server.is_running() && !Ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::cout << "http://127.0.0.1:" << Port << std::endl;
        const timespec Tick{0, 200'000'000};
        while (!Ended && sigtimedwait(&Signals, nullptr, &Tick) < 0) {
        }
        Server.stop();
        Listener.join();
    } catch (const std::exception& Failure) {
        std::cerr << "demo_service: " << Failure.what() << "\n";
        return 1;
    }
    return 0;
}
