#pragma once

#include <QString>
#include <optional>

namespace vestla {

// Sandboxed frames, local files and pages whose origin the browser does not tell all share
// this origin; trusting it would trust them all, so it is asked about every time.
inline const QString OpaqueOrigin = QStringLiteral("null");

// Who a request to the command server comes from, as the server, the job queue, the jobs'
// statuses and the trust checks all carry it: the page's origin, or empty for a local program
// of this user. A browser sends the Sec-Fetch-* headers with every request, and Origin with
// every scripted one; a request without Origin but with Sec-Fetch-* headers (an image, a link,
// a form sent with GET) comes from a page whose origin nobody knows, which counts as the
// opaque origin. A present but empty Origin is no local program either.
inline QString RequesterOrigin(const std::optional<QString>& OriginHeader, bool FetchMetadata) {
    if (OriginHeader)
        return OriginHeader->isEmpty() ? OpaqueOrigin : *OriginHeader;
    return FetchMetadata ? OpaqueOrigin : QString();
}

// The one test of whether a request came from a local program (see RequesterOrigin): such a
// program scans without being asked and may know whether a job runs and which scanners there
// are. The peer's user was checked before any request was read: another user's program never
// gets this far.
inline bool IsLocalProgram(const QString& Origin) {
    return Origin.isEmpty();
}

} // namespace vestla
