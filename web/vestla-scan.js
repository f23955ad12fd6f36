// VestlaRozedu's client for web pages: is the program there, which version, and scan one
// document to a web service while following the job to its end. No dependencies; the
// protocol is written out in docs/protocol.md.
//
//   import { scan, isAvailable } from "./vestla-scan.js";
//   if (await isAvailable()) {
//     const status = await scan({ resturl, token, session }, { onProgress: (s) => show(s) });
//     // status.state === "done", status.pages, status.uploadStatus
//   }
//
// A page may ask for the document it needs; what it leaves out follows the user's settings:
//
//   await scan({ resturl, token, session }, { resolution: 150, mode: "gray", source: "feeder" });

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
 * @property {?AppliedOptions} [applied]  what the scanner took, once it has; null before
 * @property {boolean} [optionsIgnored]  the page asked for options of its own and the user does
 *                                   not let pages choose: the user's settings were used
 * @property {string} stage          the last step the job was in before it ended
 * @property {string} queued         ISO 8601 time
 * @property {?string} started
 * @property {?string} ended
 * @property {number} revision       grows with every change
 */

/**
 * What the scanner scanned with (JobStatus.applied).
 * @typedef {object} AppliedOptions
 * @property {number} resolution     dots per inch; 0 when the scanner does not tell
 * @property {"color"|"gray"|"bw"} mode
 * @property {"auto"|"feeder"|"flatbed"} source
 * @property {boolean} duplex
 */

/**
 * Why a scan did not end with "done".
 * code: "not-running" (nothing answers on the port), "bad-command" (the program could not
 * read the command), "busy" (too many scans are waiting), "refused" (the user, or a program
 * without a screen, did not let this page scan), "scan-failed", "upload-failed" (the web
 * service answered `httpStatus`, or could not be reached: 0), "cancelled" (stopped at the
 * program), "aborted" (the page's AbortSignal), "lost" (the program forgot the job, or
 * restarted), "bad-option" (the program refused an option of the scan: `member` names it,
 * `message` says in Icelandic what it must hold; nothing was started), "unsupported" (the
 * scanner cannot do what the page asked, e.g. both sides from a feeder that reads one).
 * reason: for "scan-failed" and "upload-failed", what the program found, when it knows more:
 * "no-device" (no scanner, or the chosen one is not there), "no-paper" (the feeder is empty),
 * "jammed", "cover-open", "device-busy" (another program uses the scanner), "device-lost"
 * (the scanner stopped or left the network during the scan), "not-responding" (it sent
 * nothing within the time limit), "access-denied" (the user may not use the scanner),
 * "upload-failed", "unsupported", "scan-failed" (nothing more is known); "" when there is
 * nothing to add.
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
   * @param {{status?: JobStatus, httpStatus?: number, member?: string}} [details]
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
    /** The option of the scan the program refused ("bad-option"); "" otherwise. @type {string} */
    this.member = details.member ?? "";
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
  return getJson("/version", options);
}

/** The JSON the program answers a GET of path with, within 3 s. */
async function getJson(path, options) {
  const timeout = withTimeout(options.signal, 3000);
  try {
    const reply = await request(`${baseUrl(options)}${path}`, { signal: timeout.signal });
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
 * A scanner the program found (see scanners()).
 * @typedef {object} Scanner
 * @property {string} name           as the user sees it in the program
 * @property {"scanner"|"network"} kind  attached to this computer, or reached over the network
 * @property {Array<"feeder"|"flatbed">} sources
 * @property {Array<"color"|"gray"|"bw">} modes
 * @property {number[]} resolutions  dots per inch it offers, lowest first
 * @property {boolean} duplex        it reads both sides from its feeder
 */

/**
 * The scanners the program found last, told only to a page the user trusts (and to local
 * programs). `searched` is false until the program's first search has ended; the program
 * searches again in the background when the list is old, so ask again a little later.
 * @param {ConnectOptions} [options]
 * @returns {Promise<?{searched: boolean, scanners: Scanner[]}>} null when the program does not
 *   tell this page (it does not trust it yet, or is older than this client)
 * @throws {VestlaScanError} "not-running"
 */
export async function scanners(options = {}) {
  const list = await getJson("/scanners", options);
  return Array.isArray(list?.scanners) ? list : null;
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
 * What to scan and how to follow it. The document options are sent only when given (null
 * or undefined leaves them out): each one left out follows the user's settings, and the user
 * may set every one aside (the status then says `optionsIgnored`). A value the program does
 * not take fails the scan with "bad-option" before anything starts.
 * @typedef {object} ScanOptions
 * @property {number} [resolution]   dots per inch, a whole number from 50 to 1200
 * @property {"color"|"gray"|"bw"} [mode]  colour, grey, or black and white (fax pages)
 * @property {"auto"|"feeder"|"flatbed"} [source]  the scanner's own choice, the document
 *                                   feeder or the glass
 * @property {boolean} [duplex]      both sides of each sheet (from the feeder)
 * @property {boolean} [review]      the user looks the pages over in the program before they
 *                                   are sent (state "reviewing")
 * @property {"keep"|"remove"} [blankPages]  keep pages with next to no ink, or leave them out
 * @property {(status: JobStatus) => void} [onProgress]  told each change of the job
 * @property {AbortSignal} [signal]  stops following the job; see cancelOnAbort
 * @property {boolean} [cancelOnAbort]  also ask the program to cancel the job (default true)
 * @property {number} [port]
 * @property {string} [host]
 */

/** The members of the scan command a page may add, in ScanOptions under the same names. */
const DOCUMENT_OPTIONS = ["resolution", "mode", "source", "duplex", "review", "blankPages"];

function scanCommand(command, options) {
  const body = {
    command: "scan",
    resturl: command.resturl,
    token: command.token,
    session: command.session,
  };
  for (const name of DOCUMENT_OPTIONS) {
    if (options[name] !== undefined && options[name] !== null)
      body[name] = options[name];
  }
  return body;
}

// A command the program refused with its reason (400 {"error": "bad-option", ...}).
async function refusal(reply) {
  let answer = {};
  try {
    answer = await reply.json();
  } catch {
    // Not the program's JSON: told as a command it could not read.
  }
  if (answer?.error === "bad-option")
    return new VestlaScanError("bad-option", answer?.message ?? "", {
      httpStatus: reply.status,
      member: answer?.member ?? "",
    });
  return new VestlaScanError("bad-command", `VestlaRozedu refused the command (${reply.status})`, {
    httpStatus: reply.status,
  });
}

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
      body: JSON.stringify(scanCommand(command, options)),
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
  if (reply.status === 400)
    throw await refusal(reply);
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
        if (status.reason === "unsupported")
          throw new VestlaScanError("unsupported", status.message, { status });
        throw new VestlaScanError("scan-failed", status.message, { status });
      default:
        break;
      }
    }
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}
