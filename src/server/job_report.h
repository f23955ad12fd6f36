#pragma once

#include "common/job_status.h"
#include "common/scan_options.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace vestla {

// The names of the job states in the protocol ("waiting", "consent", "choosing", "scanning",
// "reviewing", "uploading", "done", "failed", "refused", "cancelled").
QString JobStateName(TJobState State);

// A job's status as the page that started it reads it: a JSON object with id, state, stage,
// pages, message, reason, uploadStatus, uploadError, retriedAs, applied ({resolution, mode,
// source, duplex}, or null until the device took its settings), optionsIgnored, queued,
// started, ended (ISO 8601 in UTC, or null) and revision. Never the origin, a token or a file.
QByteArray JobReport(const TJobStatus& Status);

// GET /scanners: {"searched": ..., "scanners": [{"name", "kind": "scanner" or "network",
// "sources", "modes", "resolutions", "duplex"}]}, in the order given.
QByteArray ScannersReport(const std::vector<TScannerCapabilities>& Scanners, bool Searched);

// The answer to a scan command one of whose optional members was refused:
// {"error": "bad-option", "member": <its name>, "message": <Icelandic>}.
QByteArray BadOptionReport(const QString& Member, const QString& Message);

// GET /version: {"program": "VestlaRozedu", "version": "1.0.0.33", "api": 2, "busy": ...},
// without "busy" when it is not given.
QByteArray VersionReport(std::optional<bool> Busy);

// The version of this protocol; grows when something is added a page may rely on.
inline constexpr int ProtocolVersion = 2;

} // namespace vestla
