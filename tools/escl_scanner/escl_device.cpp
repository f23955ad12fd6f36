/*
 * Simulates a network scanner that speaks eSCL over HTTP, with switches in TScannerOptions that
 * make it busy, open its feeder door, jam, go silent, vanish or slow its pages. Register maps the
 * eSCL paths to handlers. CreateJob checks the scan settings against the fixed offer of
 * Capabilities and stores a TJob, NextDocument hands out one page per call, and DeleteJob cancels.
 * The handlers share FJobs, FSheets, FJammed and FServed under FMutex. FServed counts pages across
 * all jobs, so the fault thresholds apply to the device as a whole.
 */
#include "escl_device.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

namespace vestla::escl {
namespace {

// Every source offers the same: A4 (in 1/300 inch) and these resolutions.
constexpr int MaxWidth = 2480;
// At 300 dpi, A4's 210 mm and 297 mm are about 8.27 and 11.69 inches, which gives 2480 by 3508.
// Scan regions are checked in these units whatever resolution a job asks for.
constexpr int MaxHeight = 3508;
constexpr int MinSize = 16;
// Capabilities lists these, and CreateJob accepts only these, with X equal to Y.
constexpr int Resolutions[] = {75, 150, 200, 300, 600};
// Rendered pages kept: a 600 dpi colour BMP is about 100 MB.
constexpr std::size_t CacheBytes = 400u << 20;
// When this many jobs are stored, CreateJob drops the one created earliest before it adds a new
// one, so the ScannerStatus job list stays bounded.
constexpr std::size_t JobsKept = 64;

const char* XmlHead = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      "\n";
// Declares the scan and pwg prefixes that every element of both XML documents uses.
const char* Namespaces = R"( xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03")"
                         R"( xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm")";

// Used for the device name placed in MakeAndModel; it replaces the ampersand, the angle brackets
// and the double quote.
std::string Escape(const std::string& Text) {
    std::string Out;
    for (const char Character : Text) {
        switch (Character) {
        case '&':
            Out += "&amp;";
            break;
        case '<':
            Out += "&lt;";
            break;
        case '>':
            Out += "&gt;";
            break;
        case '"':
            Out += "&quot;";
            break;
        default:
            Out += Character;
        }
    }
    return Out;
}

// The text of the first element of that local name, whatever its namespace prefix.
std::optional<std::string> Element(const std::string& Xml, const std::string& Name) {
    // Characters allowed in a namespace prefix, used when walking back from ':' toward '<'.
    auto IsNameCharacter = [](char Character) {
        return std::isalnum(static_cast<unsigned char>(Character)) || Character == '_' ||
               Character == '-' || Character == '.';
    };
    // Each occurrence of Name is tested in turn. When looking for Width, the text
    // "<scan:MaxWidth>" is skipped because the character before "Width" is neither ':' nor '<'.
    for (std::size_t At = Xml.find(Name); At != std::string::npos; At = Xml.find(Name, At + 1)) {
        // "<Name" or "<prefix:Name", followed by '>' or attributes.
        std::size_t Open = At;
        if (Open > 0 && Xml[Open - 1] == ':') {
            --Open;
            while (Open > 0 && IsNameCharacter(Xml[Open - 1]))
                --Open;
        }
        const std::size_t After = At + Name.size();
        // Also rejects a longer tag that starts with Name, such as "<scan:XResolutions>" when
        // looking for XResolution, because the next character must end the tag name.
        if (Open == 0 || Xml[Open - 1] != '<' || After >= Xml.size() ||
            !(Xml[After] == '>' || std::isspace(static_cast<unsigned char>(Xml[After]))))
            continue;
        // The text runs from the end of the start tag to the next '<'. Attributes are therefore
        // skipped, and an element with children yields only the text before its first child. A
        // missing '>' or '<' ends the whole search.
        const std::size_t TextStart = Xml.find('>', After);
        if (TextStart == std::string::npos)
            return std::nullopt;
        const std::size_t TextEnd = Xml.find('<', TextStart);
        if (TextEnd == std::string::npos)
            return std::nullopt;
        std::string Text = Xml.substr(TextStart + 1, TextEnd - TextStart - 1);
        const auto Space = [](unsigned char Character) {
            return std::isspace(Character);
        };
        // Surrounding whitespace is trimmed, so " RGB24 " compares equal to "RGB24".
        Text.erase(Text.begin(), std::find_if_not(Text.begin(), Text.end(), Space));
        Text.erase(std::find_if_not(Text.rbegin(), Text.rend(), Space).base(), Text.end());
        return Text;
    }
    return std::nullopt;
}

// An absent element gives none and leaves Bad alone, so the caller can apply a default. Text that
// is present but not a whole integer sets Bad: "300dpi" fails because stoi uses only 3 of its 6
// characters, and an empty string fails because stoi throws. Bad stays set across calls.
std::optional<int> IntElement(const std::string& Xml, const std::string& Name, bool& Bad) {
    const std::optional<std::string> Text = Element(Xml, Name);
    if (!Text)
        return std::nullopt;
    try {
        std::size_t Used = 0;
        const int Value = std::stoi(*Text, &Used);
        if (Used == Text->size())
            return Value;
    } catch (const std::exception&) {
    }
    Bad = true;
    return std::nullopt;
}

// The colour mode's text for the job log line.
const char* ModeName(TColorMode Mode) {
    switch (Mode) {
    case TColorMode::Rgb24:
        return "RGB24";
    case TColorMode::Grayscale8:
        return "Grayscale8";
    case TColorMode::BlackAndWhite1:
        return "BlackAndWhite1";
    }
    return "?";
}

void SetXml(httplib::Response& Response, const std::string& Body) {
    Response.set_content(Body, "text/xml");
}

} // namespace

// The feeder starts with Options.Sheets sheets, and FCache is given the CacheBytes budget.
TEsclDevice::TEsclDevice(TScannerOptions Options, int Port, std::function<void()> Vanish)
    : FOptions(std::move(Options)), FPort(Port), FVanish(std::move(Vanish)), FCache(CacheBytes),
      FSheets(FOptions.Sheets) {
}

// Built from the configured address and port, not from the request's Host. It is used for AdminURI
// and for each job's Location.
std::string TEsclDevice::BaseUrl() const {
    return "http://" + FOptions.Address + ":" + std::to_string(FPort);
}

// A time of 1234567 ms since the epoch prints as "[1234.567] ". The mutex keeps lines from
// concurrent handlers whole.
void TEsclDevice::Log(const std::string& Line) {
    // The wall clock, so a test can tell how long after a fault its program ended the job.
    const auto Now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    char Time[32];
    std::snprintf(Time, sizeof Time, "[%lld.%03lld] ", static_cast<long long>(Now.count() / 1000),
                  static_cast<long long>(Now.count() % 1000));
    std::lock_guard Lock(FLogMutex);
    std::cerr << "escl_scanner: " << Time << Line << std::endl;
}

// Never returns: the calling handler thread sleeps in one-hour steps forever, so the client's
// request stays open with no answer.
void TEsclDevice::StaySilent(const std::string& What) {
    Log("silent: " + What + " is never answered");
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// Each refusal is logged with its status and sends its reason as the plain-text body.
void TEsclDevice::Refuse(httplib::Response& Response, int Status, const std::string& Why) {
    Log("refused (" + std::to_string(Status) + "): " + Why);
    Response.status = Status;
    Response.set_content(Why + "\n", "text/plain");
}

void TEsclDevice::Register(httplib::Server& Server) {
    using THandled = httplib::Server::HandlerResponse;
    // Runs before any route, so once FSilent is set, every later request stalls here whatever its
    // path.
    Server.set_pre_routing_handler([this](const httplib::Request& Request, httplib::Response&) {
        // The network is gone: whatever comes is read and never answered.
        if (FSilent)
            StaySilent(Request.method + " " + Request.path);
        return THandled::Unhandled;
    });
    // Logs each answered request with the status it got.
    Server.set_logger([this](const httplib::Request& Request, const httplib::Response& Response) {
        Log(Request.method + " " + Request.path + " -> " + std::to_string(Response.status));
    });
    Server.Get(
        "/eSCL/ScannerCapabilities",
        [this](const httplib::Request&, httplib::Response& Response) { Capabilities(Response); });
    Server.Get("/eSCL/ScannerStatus",
               [this](const httplib::Request&, httplib::Response& Response) { Status(Response); });
    Server.Post("/eSCL/ScanJobs",
                [this](const httplib::Request& Request, httplib::Response& Response) {
                    CreateJob(Request, Response);
                });
    Server.Get(R"(/eSCL/ScanJobs/([^/]+)/NextDocument)",
               [this](const httplib::Request& Request, httplib::Response& Response) {
                   NextDocument(Request.matches[1].str(), Response);
               });
    // The pattern allows a trailing slash after the job id.
    Server.Delete(R"(/eSCL/ScanJobs/([^/]+)/?)",
                  [this](const httplib::Request& Request, httplib::Response& Response) {
                      DeleteJob(Request.matches[1].str(), Response);
                  });
}

// Describes one input, and is used alike for the platen, the simplex feeder and the duplex feeder:
// the same area, resolutions and intents, and the single document format of FOptions.Format. RGB24
// is left out when GreyOnly is set, which matches CreateJob's refusal of that mode.
std::string TEsclDevice::InputCaps(const char* Element) const {
    std::string Xml = std::string("<scan:") + Element + ">";
    Xml += "<scan:MinWidth>" + std::to_string(MinSize) + "</scan:MinWidth>";
    Xml += "<scan:MaxWidth>" + std::to_string(MaxWidth) + "</scan:MaxWidth>";
    Xml += "<scan:MinHeight>" + std::to_string(MinSize) + "</scan:MinHeight>";
    Xml += "<scan:MaxHeight>" + std::to_string(MaxHeight) + "</scan:MaxHeight>";
    Xml += "<scan:MaxScanRegions>1</scan:MaxScanRegions>";
    Xml += "<scan:SettingProfiles><scan:SettingProfile><scan:ColorModes>";
    Xml += "<scan:ColorMode>BlackAndWhite1</scan:ColorMode>";
    Xml += "<scan:ColorMode>Grayscale8</scan:ColorMode>";
    if (!FOptions.GreyOnly)
        Xml += "<scan:ColorMode>RGB24</scan:ColorMode>";
    Xml += "</scan:ColorModes><scan:DocumentFormats>";
    const std::string Mime = MimeType(FOptions.Format);
    Xml += "<pwg:DocumentFormat>" + Mime + "</pwg:DocumentFormat>";
    Xml += "<scan:DocumentFormatExt>" + Mime + "</scan:DocumentFormatExt>";
    Xml += "</scan:DocumentFormats><scan:SupportedResolutions><scan:DiscreteResolutions>";
    for (const int Resolution : Resolutions) {
        const std::string Value = std::to_string(Resolution);
        Xml += "<scan:DiscreteResolution><scan:XResolution>" + Value +
               "</scan:XResolution><scan:YResolution>" + Value +
               "</scan:YResolution></scan:DiscreteResolution>";
    }
    Xml += "</scan:DiscreteResolutions></scan:SupportedResolutions>";
    Xml += "<scan:ColorSpaces><scan:ColorSpace>sRGB</scan:ColorSpace></scan:ColorSpaces>";
    Xml += "</scan:SettingProfile></scan:SettingProfiles>";
    Xml += "<scan:SupportedIntents><scan:Intent>Document</scan:Intent>"
           "<scan:Intent>TextAndGraphic</scan:Intent><scan:Intent>Photo</scan:Intent>"
           "<scan:Intent>Preview</scan:Intent></scan:SupportedIntents>";
    Xml += "<scan:MaxOpticalXResolution>600</scan:MaxOpticalXResolution>";
    Xml += "<scan:MaxOpticalYResolution>600</scan:MaxOpticalYResolution>";
    Xml += std::string("</scan:") + Element + ">";
    return Xml;
}

// The serial number and UUID come from the port, so instances on different ports differ. Port 8080
// gives serial VR8080 and a UUID ending in eight zeros followed by 8080. The Adf element appears
// only with a feeder, and its duplex caps and Duplex option only with duplex.
void TEsclDevice::Capabilities(httplib::Response& Response) const {
    std::string Xml = XmlHead;
    Xml += std::string("<scan:ScannerCapabilities") + Namespaces + ">";
    Xml += "<pwg:Version>2.63</pwg:Version>";
    Xml += "<pwg:MakeAndModel>" + Escape(FOptions.Name) + "</pwg:MakeAndModel>";
    Xml += "<pwg:SerialNumber>VR" + std::to_string(FPort) + "</pwg:SerialNumber>";
    Xml += "<scan:UUID>4509a320-00a0-008f-00b6-" +
           std::string(12 - std::to_string(FPort).size(), '0') + std::to_string(FPort) +
           "</scan:UUID>";
    Xml += "<scan:AdminURI>" + BaseUrl() + "/</scan:AdminURI>";
    Xml += "<scan:Platen>" + InputCaps("PlatenInputCaps") + "</scan:Platen>";
    if (FOptions.Feeder) {
        Xml += "<scan:Adf>" + InputCaps("AdfSimplexInputCaps");
        if (FOptions.Duplex)
            Xml += InputCaps("AdfDuplexInputCaps");
        Xml += "<scan:FeederCapacity>50</scan:FeederCapacity>";
        Xml += "<scan:AdfOptions><scan:AdfOption>DetectPaperLoaded</scan:AdfOption>";
        if (FOptions.Duplex)
            Xml += "<scan:AdfOption>Duplex</scan:AdfOption>";
        Xml += "</scan:AdfOptions></scan:Adf>";
    }
    Xml += "</scan:ScannerCapabilities>\n";
    SetXml(Response, Xml);
}

// Called by Status with FMutex held. An open door takes precedence over a jam, and a jam over
// paper. An unfinished job still waiting for a back side counts as loaded, so the last duplex
// sheet still reads as loaded between its two pages.
std::string TEsclDevice::AdfState() const {
    if (FOptions.DoorOpen)
        return "ScannerAdfDoorOpen";
    if (FJammed)
        return "ScannerAdfJam";
    bool Loaded = FSheets > 0;
    for (const auto& [Id, Job] : FJobs)
        Loaded = Loaded || (!Job.Done && Job.BackPending);
    return Loaded ? "ScannerAdfLoaded" : "ScannerAdfEmpty";
}

// The device reads Processing while Busy is set or any stored job is unfinished. Each job reports
// one image still to transfer until it is done, and its age in whole seconds of the steady clock.
void TEsclDevice::Status(httplib::Response& Response) {
    std::lock_guard Lock(FMutex);
    bool Working = FOptions.Busy;
    for (const auto& [Id, Job] : FJobs)
        Working = Working || !Job.Done;
    std::string Xml = XmlHead;
    Xml += std::string("<scan:ScannerStatus") + Namespaces + ">";
    Xml += "<pwg:Version>2.63</pwg:Version>";
    Xml += std::string("<pwg:State>") + (Working ? "Processing" : "Idle") + "</pwg:State>";
    if (FOptions.Feeder)
        Xml += "<scan:AdfState>" + AdfState() + "</scan:AdfState>";
    Xml += "<scan:Jobs>";
    const auto Now = std::chrono::steady_clock::now();
    for (const auto& [Id, Job] : FJobs) {
        const auto Age = std::chrono::duration_cast<std::chrono::seconds>(Now - Job.Created);
        Xml += "<scan:JobInfo><pwg:JobUri>/eSCL/ScanJobs/" + Id + "</pwg:JobUri>";
        Xml += "<pwg:JobUuid>" + Id + "</pwg:JobUuid>";
        Xml += "<scan:Age>" + std::to_string(Age.count()) + "</scan:Age>";
        Xml += "<pwg:ImagesCompleted>" + std::to_string(Job.Pages) + "</pwg:ImagesCompleted>";
        Xml += std::string("<pwg:ImagesToTransfer>") + (Job.Done ? "0" : "1") +
               "</pwg:ImagesToTransfer>";
        Xml += "<pwg:JobState>" + Job.State + "</pwg:JobState>";
        Xml += "<pwg:JobStateReasons><pwg:JobStateReason>" + Job.Reason +
               "</pwg:JobStateReason></pwg:JobStateReasons></scan:JobInfo>";
    }
    Xml += "</scan:Jobs></scan:ScannerStatus>\n";
    SetXml(Response, Xml);
}

// Settings are parsed and checked without the lock, while feeder state is checked and the job
// stored under FMutex. A missing element takes a default: Platen, simplex, RGB24 (Grayscale8 with
// GreyOnly), the configured format, 300 dpi, and the whole area left after the offsets.
void TEsclDevice::CreateJob(const httplib::Request& Request, httplib::Response& Response) {
    const std::string& Xml = Request.body;
    if (FOptions.Busy) {
        Refuse(Response, FOptions.BusyStatus, "busy with another user's job");
        return;
    }
    TJob Job;
    const std::string Source = Element(Xml, "InputSource").value_or("Platen");
    if (Source == "Feeder") {
        Job.Feeder = true;
    } else if (Source != "Platen") {
        Refuse(Response, 409, "no input source " + Source);
        return;
    }
    const std::string Duplex = Element(Xml, "Duplex").value_or("false");
    // Duplex counts only for the feeder; a platen job that asks for it scans one side.
    Job.Duplex = Job.Feeder && (Duplex == "true" || Duplex == "1");
    const std::string Mode =
        Element(Xml, "ColorMode").value_or(FOptions.GreyOnly ? "Grayscale8" : "RGB24");
    // With GreyOnly set, RGB24 falls through to the last branch and is refused like any unknown
    // mode.
    if (Mode == "RGB24" && !FOptions.GreyOnly) {
        Job.Page.Mode = TColorMode::Rgb24;
    } else if (Mode == "Grayscale8") {
        Job.Page.Mode = TColorMode::Grayscale8;
    } else if (Mode == "BlackAndWhite1") {
        Job.Page.Mode = TColorMode::BlackAndWhite1;
    } else {
        Refuse(Response, 409, "colour mode " + Mode + " not offered");
        return;
    }
    const std::string Mime = MimeType(FOptions.Format);
    // DocumentFormatExt is preferred over DocumentFormat when both are sent.
    const std::string Format =
        Element(Xml, "DocumentFormatExt").value_or(Element(Xml, "DocumentFormat").value_or(Mime));
    if (Format != Mime) {
        Refuse(Response, 409, "document format " + Format + " not offered");
        return;
    }
    Job.Page.Format = FOptions.Format;
    bool Bad = false;
    const int XResolution = IntElement(Xml, "XResolution", Bad).value_or(300);
    const int YResolution = IntElement(Xml, "YResolution", Bad).value_or(XResolution);
    Job.Page.XOffset = IntElement(Xml, "XOffset", Bad).value_or(0);
    Job.Page.YOffset = IntElement(Xml, "YOffset", Bad).value_or(0);
    // Width and Height default to what is left after the offsets, so an XOffset of 100 gives a
    // Width of 2380.
    Job.Page.Width = IntElement(Xml, "Width", Bad).value_or(MaxWidth - Job.Page.XOffset);
    Job.Page.Height = IntElement(Xml, "Height", Bad).value_or(MaxHeight - Job.Page.YOffset);
    Job.Page.Resolution = XResolution;
    const bool Offered = std::find(std::begin(Resolutions), std::end(Resolutions), XResolution) !=
                         std::end(Resolutions);
    // All six integers are read before Bad is checked, so any unreadable one refuses the job.
    // YResolution must equal XResolution, as in the discrete pairs offered.
    if (Bad || !Offered || XResolution != YResolution) {
        Refuse(Response, 409, "resolution not offered or settings unreadable");
        return;
    }
    // For example, an XOffset of 100 with a Width of 2400 reaches 2500, beyond 2480, and is
    // refused.
    if (Job.Page.XOffset < 0 || Job.Page.YOffset < 0 || Job.Page.Width < MinSize ||
        Job.Page.Height < MinSize || Job.Page.XOffset + Job.Page.Width > MaxWidth ||
        Job.Page.YOffset + Job.Page.Height > MaxHeight) {
        Refuse(Response, 409, "scan region outside the device's area");
        return;
    }
    std::lock_guard Lock(FMutex);
    if (Job.Feeder) {
        if (!FOptions.Feeder) {
            Refuse(Response, 409, "no feeder");
            return;
        }
        if (Job.Duplex && !FOptions.Duplex) {
            Refuse(Response, 409, "the feeder scans one side only");
            return;
        }
        if (FOptions.DoorOpen) {
            Refuse(Response, 409, "the feeder's cover is open");
            return;
        }
        if (FJammed) {
            Refuse(Response, 409, "the feeder is jammed");
            return;
        }
        // With Refill, every feeder job starts with a full stack, so sheets used by an earlier job
        // do not empty it.
        if (FOptions.Refill)
            FSheets = FOptions.Sheets;
        if (FSheets == 0) {
            Refuse(Response, 409, "the feeder is empty");
            return;
        }
    }
    char Id[40];
    // The id is made from the port's low 16 bits in hex and the job counter: port 8080 with
    // counter value 5 gives 6c3a2f10-1f90-4000-8000-000000000005.
    std::snprintf(Id, sizeof Id, "6c3a2f10-%04x-4000-8000-%012d", FPort & 0xFFFF, FNextJob++);
    Job.Id = Id;
    Job.Created = std::chrono::steady_clock::now();
    // A linear search finds the job with the earliest Created time, whether it is finished or not.
    if (FJobs.size() >= JobsKept) {
        auto Oldest = FJobs.begin();
        for (auto It = FJobs.begin(); It != FJobs.end(); ++It) {
            if (It->second.Created < Oldest->second.Created)
                Oldest = It;
        }
        FJobs.erase(Oldest);
    }
    Log(std::string("job ") + Id + ": " +
        (Job.Feeder ? (Job.Duplex ? "Feeder duplex" : "Feeder") : "Platen") + ", " +
        ModeName(Job.Page.Mode) + ", " + std::to_string(Job.Page.Resolution) + " dpi, " +
        std::to_string(Job.Page.Width) + "x" + std::to_string(Job.Page.Height) + "+" +
        std::to_string(Job.Page.XOffset) + "+" + std::to_string(Job.Page.YOffset) + ", " + Mime);
    // The job is stored as a copy under its id; the 201 answer has no body.
    FJobs.emplace(Job.Id, Job);
    Response.status = 201;
    // sane-airscan follows this address for the pages: it must be the one listened on.
    Response.set_header("Location", BaseUrl() + "/eSCL/ScanJobs/" + Job.Id);
}

// Under FMutex it decides whether this call yields a page, ends the job or jams, and updates the
// counters at that point. The delay, the page bytes and the response are produced after the lock
// is released, so a slow page does not hold up status requests or other jobs.
void TEsclDevice::NextDocument(const std::string& Id, httplib::Response& Response) {
    enum class TAnswer { Page, NoMore, Jam } Answer = TAnswer::Page;
    TPageRequest Page;
    {
        std::unique_lock Lock(FMutex);
        const auto Found = FJobs.find(Id);
        if (Found == FJobs.end()) {
            Refuse(Response, 404, "no such job");
            return;
        }
        TJob& Job = Found->second;
        if (Job.Done) {
            Refuse(Response, 404, "the job has ended");
            return;
        }
        // FServed counts the pages already served by the device, so DieAfter 0 vanishes at the
        // first request and DieAfter 2 at the third.
        if (FOptions.DieAfter >= 0 && FServed >= FOptions.DieAfter) {
            Log("vanished before page " + std::to_string(FServed + 1));
            FVanish();
        }
        // FSilent makes the pre-routing handler stall all later requests. The mutex is released
        // first because StaySilent never returns.
        if (FOptions.SilentAfter >= 0 && FServed >= FOptions.SilentAfter) {
            FSilent = true;
            Lock.unlock();
            StaySilent("page " + std::to_string(FServed + 1));
        }
        // A platen job gives exactly one page, and the next request ends it.
        if (!Job.Feeder) {
            if (Job.Pages > 0)
                Answer = TAnswer::NoMore;
        } else if (FJammed || (FOptions.JamAfter >= 0 && FServed >= FOptions.JamAfter)) {
            // With JamAfter 2, two pages are served and the third request jams. Once FJammed is
            // set, CreateJob refuses feeder jobs and AdfState reports the jam.
            FJammed = true;
            Answer = TAnswer::Jam;
        } else if (Job.BackPending) {
            // The back of a duplex sheet takes no new sheet. With 2 sheets in duplex the job
            // serves front, back, front, back and then ends, which makes four pages.
            Job.BackPending = false;
        } else if (FSheets == 0) {
            Answer = TAnswer::NoMore;
        } else {
            --FSheets;
            Job.BackPending = Job.Duplex;
        }
        switch (Answer) {
        case TAnswer::Page:
            Page = Job.Page;
            // Page numbers run across jobs, because FServed is not reset for each job.
            Page.Number = ++FServed;
            ++Job.Pages;
            break;
        case TAnswer::NoMore:
            Job.Done = true;
            Job.State = "Completed";
            Job.Reason = "JobCompletedSuccessfully";
            break;
        case TAnswer::Jam:
            Job.Done = true;
            Job.State = "Aborted";
            Job.Reason = "AbortedBySystem"; // ScannerStatus's AdfState says why
            break;
        }
    }
    // No more pages is answered with 404, and the job is already marked Completed.
    if (Answer == TAnswer::NoMore) {
        Refuse(Response, 404, "no more pages");
        return;
    }
    // The delay applies to a jam as well, so the 409 also arrives late.
    if (FOptions.PageDelay > 0) {
        // A test can act while the page is in flight.
        if (Answer == TAnswer::Page)
            Log("page " + std::to_string(Page.Number) + ": scanning for " +
                std::to_string(FOptions.PageDelay) + " ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(FOptions.PageDelay));
    }
    if (Answer == TAnswer::Jam) {
        Refuse(Response, 409, "the feeder jammed");
        return;
    }
    const auto Started = std::chrono::steady_clock::now();
    std::shared_ptr<const std::string> Bytes = FCache.Get(Page);
    const auto Rendered = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Started);
    Log("page " + std::to_string(Page.Number) + ": " + std::to_string(Bytes->size()) +
        " bytes, ready in " + std::to_string(Rendered.count()) + " ms");
    // True only for the page whose number equals DieAfter. DieAfter 3 vanishes once page 3 is
    // written, and DieAfter 0 never matches here because page numbers start at 1.
    const bool Last = Page.Number == FOptions.DieAfter;
    // The shared_ptr captured by the provider keeps the bytes alive while they are sent, whatever
    // FCache does meanwhile. Each call writes from Offset, no more than the bytes that remain.
    Response.set_content_provider(
        Bytes->size(), MimeType(Page.Format),
        [Bytes](std::size_t Offset, std::size_t Length, httplib::DataSink& Sink) {
            return Sink.write(Bytes->data() + Offset, std::min(Length, Bytes->size() - Offset));
        },
        [this, Last, Number = Page.Number](bool) {
            // The page is written; the device goes before anything else can reach it.
            if (Last) {
                Log("vanished after page " + std::to_string(Number));
                FVanish();
            }
        });
}

// A finished job keeps its Completed or Aborted state, while an unfinished one becomes Canceled.
// Either way the pending back side is cleared so AdfState stops counting it, and the job stays
// listed until it is evicted.
void TEsclDevice::DeleteJob(const std::string& Id, httplib::Response& Response) {
    std::lock_guard Lock(FMutex);
    const auto Found = FJobs.find(Id);
    if (Found == FJobs.end()) {
        Refuse(Response, 404, "no such job");
        return;
    }
    TJob& Job = Found->second;
    if (!Job.Done) {
        Job.Done = true;
        Job.State = "Canceled";
        Job.Reason = "JobCanceledByUser";
    }
    Job.BackPending = false;
    Response.status = 200;
}

} // namespace vestla::escl
