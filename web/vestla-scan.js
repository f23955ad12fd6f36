// VestlaRozedu's client for web pages: is the program there, which version, and scan one
// document to a web service while following the job to its end. No dependencies; the
// protocol is written out in docs/protocol.md.
//
//   import { scan, isAvailable } from "./vestla-scan.js";
//   if (await isAvailable()) {
//     const status = await scan({ resturl, token, session }, { onProgress: (s) => show(s) });
//     // status.state === "done", status.pages, status.uploadStatus
//   }

/** The program's port unless the user changed it in its settings. */
export const DEFAULT_PORT = 19966;

/** How long one status request may wait for a change, in seconds (the program's limit). */
const LONG_POLL_SECONDS = 25;

/**
 * @typedef {object} JobStatus
 * @property {string} id
 * @property {"waiting"|"consent"|"choosing"|"scanning"|"reviewing"|"uploading"|"done"|"failed"|"refused"|"cancelled"} state
 * @property {number} pages          pages written into the PDF so far
 * @property {string} message        the user's message when the job failed or was refused (Icelandic)
 * @property {string} [reason]       why a failed job failed, for the page to act on (see
 *                                   VestlaScanError.reason); "" otherwise; absent from older programs
 * @property {number} uploadStatus   the web service's HTTP status, 0 before it answered
 * @property {string} [uploadError]  why a failed upload failed (see VestlaScanError.uploadError)
 * @property {?string} [retriedAs]   the job that sends a failed job's document again, once the
 *                                   user chose "Reyna aftur" in the program
 * @property {string} stage          the last step the job was in before it ended
 * @property {string} queued         ISO 8601 time
 * @property {?string} started
 * @property {?string} ended
 * @property {number} revision       grows with every change
 */

/**
 * Why a scan did not end with "done".
 * code: "not-running" (nothing answers on the port), "bad-command" (the program could not
 * read the command), "busy" (too many scans are waiting), "refused" (the user, or a program
 * without a screen, did not let this page scan), "scan-failed", "upload-failed" (the web
 * service answered `httpStatus`, or could not be reached: 0), "cancelled" (stopped at the
 * program), "aborted" (the page's AbortSignal), "lost" (the program forgot the job, or
 * restarted).
 * reason: for "scan-failed" and "upload-failed", what the program found, when it knows more:
 * "no-device" (no scanner, or the chosen one is not there), "no-paper" (the feeder is empty),
 * "jammed", "cover-open", "device-busy" (another program uses the scanner), "device-lost"
 * (the scanner stopped or left the network during the scan), "not-responding" (it sent
 * nothing within the time limit), "access-denied" (the user may not use the scanner),
 * "upload-failed", "scan-failed" (nothing more is known); "" when there is nothing to add.
 * Pages should tolerate reasons they do not know: new ones may come.
 * uploadError: for "upload-failed", the cause: "unreachable" (the web service could not be
 * reached; nothing was sent), "timeout" (it did not answer in time), "tls" (its certificate
 * was refused), "refused" (it did not accept the login: 401, 403), "service-error" (it
 * failed: 5xx, or an answer the program could not take); "" when not known. The program
 * keeps the document and offers the user to send it again.
 */
export class VestlaScanError extends Error {
  /**
   * @param {string} code
   * @param {string} message
   * @param {{status?: JobStatus, httpStatus?: number}} [details]
   */
  constructor(code, message, details = {}) {
    super(message);
    this.name = "VestlaScanError";
    /** @type {string} */
    this.code = code;
    /** @type {JobStatus|undefined} */
    this.status = details.status;
    /** @type {number} */
    this.httpStatus = details.httpStatus ?? 0;
    /** @type {string} */
    this.reason = details.status?.reason ?? "";
    /** @type {string} */
    this.uploadError = details.status?.uploadError ?? "";
  }
}

/**
 * @typedef {object} ConnectOptions
 * @property {number} [port]     the program's port (DEFAULT_PORT)
 * @property {string} [host]     "127.0.0.1" unless told otherwise
 * @property {AbortSignal} [signal]
 */

function baseUrl(options = {}) {
  const host = options.host ?? "127.0.0.1";
  return `http://${host.includes(":") ? `[${host}]` : host}:${options.port ?? DEFAULT_PORT}`;
}

// A page on a public site reaches the loopback port only as a local-network request.
function request(url, init = {}) {
  return fetch(url, { mode: "cors", cache: "no-store", targetAddressSpace: "loopback", ...init });
}

function withTimeout(signal, milliseconds) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), milliseconds);
  const stop = () => controller.abort();
  signal?.addEventListener("abort", stop, { once: true });
  return {
    signal: controller.signal,
    done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", stop);
    },
  };
}

/**
 * The program's version and whether a job runs or waits.
 * @param {ConnectOptions} [options]
 * `busy` is told only to a page the user trusts (and to local programs); absent otherwise.
 * @returns {Promise<{program: string, version: string, api: number, busy?: boolean}>}
 * @throws {VestlaScanError} "not-running"
 */
export async function version(options = {}) {
  const timeout = withTimeout(options.signal, 3000);
  try {
    const reply = await request(`${baseUrl(options)}/version`, { signal: timeout.signal });
    if (!reply.ok)
      throw new VestlaScanError("not-running", `unexpected answer ${reply.status}`);
    return await reply.json();
  } catch (error) {
    if (error instanceof VestlaScanError)
      throw error;
    throw new VestlaScanError("not-running", "VestlaRozedu does not answer on this computer");
  } finally {
    timeout.done();
  }
}

/**
 * True when the program answers on this computer.
 * @param {ConnectOptions} [options]
 * @returns {Promise<boolean>}
 */
export async function isAvailable(options = {}) {
  try {
    await version(options);
    return true;
  } catch {
    return false;
  }
}

/**
 * @typedef {object} ScanOptions
 * @property {(status: JobStatus) => void} [onProgress]  told each change of the job
 * @property {AbortSignal} [signal]  stops following the job; see cancelOnAbort
 * @property {boolean} [cancelOnAbort]  also ask the program to cancel the job (default true)
 * @property {number} [port]
 * @property {string} [host]
 */

/**
 * Scans one document with the user's scanner and has the program upload it to `resturl`
 * with the bearer `token`; resolves when the job is done.
 * @param {{resturl: string, token: string, session: string}} command
 * @param {ScanOptions} [options]
 * @returns {Promise<JobStatus>} the final status, state "done"
 * @throws {VestlaScanError}
 */
export async function scan(command, options = {}) {
  const base = baseUrl(options);
  const { signal } = options;
  let reply;
  try {
    reply = await request(`${base}/`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        command: "scan",
        resturl: command.resturl,
        token: command.token,
        session: command.session,
      }),
      signal,
    });
  } catch (error) {
    if (signal?.aborted)
      throw new VestlaScanError("aborted", "the page stopped the scan");
    // An unreadable command is answered without the cross-origin lines, which a browser
    // reports like a program that is not there; the version tells the two apart.
    if (await isAvailable(options))
      throw new VestlaScanError("bad-command", "VestlaRozedu could not read the scan command");
    throw new VestlaScanError("not-running", "VestlaRozedu does not answer on this computer");
  }
  if (reply.status === 429)
    throw new VestlaScanError("busy", "too many scans are waiting; try again later", {
      httpStatus: 429,
    });
  const job = reply.headers.get("X-Vestla-Job");
  if (!job)
    throw new VestlaScanError("bad-command", "VestlaRozedu took no job for this command");
  return follow(base, job, options);
}

async function follow(base, job, options) {
  const { signal, onProgress } = options;
  const cancelOnAbort = options.cancelOnAbort ?? true;
  const url = `${base}/jobs/${encodeURIComponent(job)}`;
  const onAbort = () => {
    if (cancelOnAbort)
      request(url, { method: "DELETE" }).catch(() => {});
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    let revision = -1;
    for (;;) {
      if (signal?.aborted)
        throw new VestlaScanError("aborted", "the page stopped following the scan");
      /** @type {JobStatus} */
      let status;
      try {
        const reply = await request(`${url}?wait=${LONG_POLL_SECONDS}&after=${revision}`, {
          signal,
        });
        if (reply.status === 404)
          throw new VestlaScanError("lost", "VestlaRozedu no longer knows this scan");
        status = await reply.json();
      } catch (error) {
        if (error instanceof VestlaScanError)
          throw error;
        if (signal?.aborted)
          throw new VestlaScanError("aborted", "the page stopped following the scan");
        throw new VestlaScanError("lost", "VestlaRozedu stopped answering during the scan");
      }
      if (status.revision !== revision) {
        revision = status.revision;
        onProgress?.(status);
      } else {
        // The program had no place to hold the request open: ask again in a moment.
        await new Promise((resolve) => setTimeout(resolve, 1000));
      }
      switch (status.state) {
      case "done":
        return status;
      case "refused":
        throw new VestlaScanError("refused", status.message, { status });
      case "cancelled":
        throw new VestlaScanError("cancelled", status.message, { status });
      case "failed":
        if (status.stage === "uploading" || status.uploadStatus > 0)
          throw new VestlaScanError("upload-failed", status.message, {
            status,
            httpStatus: status.uploadStatus,
          });
        throw new VestlaScanError("scan-failed", status.message, { status });
      default:
        break;
      }
    }
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}
