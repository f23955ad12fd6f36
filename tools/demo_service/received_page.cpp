/*
 * Builds the HTML page that lists received PDFs: one table row per file, in the order given, with
 * a link to /received/<name>, the local time of receipt and a size written with a decimal comma.
 * With no files it gives a single paragraph instead. Every file name passes through HtmlEscape
 * before it goes into the link or the cell.
 */
#include "received_page.h"

#include <cstdio>
#include <ctime>

namespace vestla::demo {

namespace {

// Formats in the local time zone as "YYYY-MM-DD HH:MM:SS"; those 19 characters and the terminator
// fit the 32-byte buffer.
std::string LocalTime(std::chrono::system_clock::time_point When) {
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(When);
    std::tm Parts{};
    localtime_r(&Seconds, &Parts);
    char Text[32];
    std::strftime(Text, sizeof Text, "%Y-%m-%d %H:%M:%S", &Parts);
    return Text;
}

// Icelandic writes a decimal comma.
std::string SizeText(std::uintmax_t Bytes) {
    // Below 1 MiB the size is whole kilobytes rounded up, so 1500 bytes gives (1500 + 1023) / 1024
    // = 2 kB and 0 bytes gives 0 kB. From 1 MiB on it is megabytes to one decimal, so 1572864
    // bytes gives "1.5 MB", which then becomes "1,5 MB".
    char Text[32];
    if (Bytes < 1024 * 1024)
        std::snprintf(Text, sizeof Text, "%ju kB", (Bytes + 1023) / 1024);
    else
        std::snprintf(Text, sizeof Text, "%.1f MB", static_cast<double>(Bytes) / (1024 * 1024));
    std::string Result = Text;
    if (const std::size_t Point = Result.find('.'); Point != std::string::npos)
        Result[Point] = ',';
    return Result;
}

} // namespace

// Replaces the five characters that could end a text node or a quoted attribute of either kind;
// every other byte, multibyte UTF-8 included, is copied as it is.
std::string HtmlEscape(std::string_view Text) {
    std::string Escaped;
    Escaped.reserve(Text.size());
    for (const char Character : Text) {
        switch (Character) {
        case '&':
            Escaped += "&amp;";
            break;
        case '<':
            Escaped += "&lt;";
            break;
        case '>':
            Escaped += "&gt;";
            break;
        case '"':
            Escaped += "&quot;";
            break;
        case '\'':
            Escaped += "&#39;";
            break;
        default:
            Escaped += Character;
        }
    }
    return Escaped;
}

std::string ReceivedPage(const std::vector<TReceivedFile>& Files) {
    std::string Page = R"(<!doctype html>
<html lang="is"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Móttekin skjöl</title>
<style>
body { font-family: system-ui, sans-serif; margin: 2rem auto; max-width: 40rem; padding: 0 1rem; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 0.3rem 0.6rem; border-bottom: 1px solid #ddd; }
td.size { text-align: right; }
</style></head>
<body><h1>Móttekin skjöl</h1>
<p>PDF-skjöl sem prufuþjónustan hefur tekið við frá VestlaRozedu, nýjasta fyrst.</p>
)";
    if (Files.empty()) {
        Page += "<p id=\"empty\">Engin skjöl hafa borist enn.</p>\n";
    } else {
        Page += "<table><thead><tr><th>Skjal</th><th>Móttekið</th><th>Stærð</th></tr></thead>"
                "<tbody>\n";
        for (const TReceivedFile& File : Files) {
            const std::string Name = HtmlEscape(File.Name);
            Page += "<tr><td><a href=\"/received/" + Name + "\">" + Name + "</a></td><td>" +
                    LocalTime(File.Received) + "</td><td class=\"size\">" + SizeText(File.Size) +
                    "</td></tr>\n";
        }
        Page += "</tbody></table>\n";
    }
    Page += "</body></html>\n";
    return Page;
}

} // namespace vestla::demo
