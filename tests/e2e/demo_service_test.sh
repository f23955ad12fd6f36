#!/usr/bin/env bash
# The demo web service on its own: only files of its folders by a plain name, only its own
# received PDFs, only requests that name it, uploads that are PDFs and not too large, and
# numbers that go on after a restart.
#
# demo_service_test.sh <demo_service> <repository root>
set -euo pipefail
service=$1 root=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/shell_test.sh"
source "$here/e2e_support.sh"

received=$work/received
mkdir -p "$received"
# Not a name the service made: never served.
echo '%PDF-1.4 planted' >"$received/planted.pdf"
start_service "$service" --pages "$here/pages" "$root/web" "$received"
host=${service_url#http://}

# answer <curl arguments...>: "<status> <content type>" of the reply.
answer() { curl -s -o /dev/null -w '%{http_code} %{content_type}' --path-as-is "$@"; }
upload() { answer -H 'Content-Type: application/pdf' -H 'Authorization: Bearer demo-token' --data-binary "$@"; }

[ "$(upload '%PDF-1.4 first' "$service_url/api/upload?filename=a.pdf")" = "201 application/json" ] ||
  fail "the first upload"
[ "$(upload '%PDF-1.4 second' "$service_url/api/upload")" = "201 application/json" ] || fail "the second upload"

cases=(
  # name | request | status, and the type where it matters
  "the demo page|$service_url/demo.html|200 text/html; charset=utf-8"
  "the client, a module script|$service_url/vestla-scan.js|200 text/javascript; charset=utf-8"
  "a page of the second folder|$service_url/client_cases.html|200 text/html; charset=utf-8"
  "the list|$service_url/|200 text/html; charset=utf-8"
  "a received PDF|$service_url/received/upload-2.pdf|200 application/pdf"
  "a parent folder|$service_url/../README.md|404"
  "an encoded parent folder|$service_url/%2e%2e/README.md|404"
  "an encoded slash|$service_url/..%2fREADME.md|404"
  "a subfolder|$service_url/pages/client_cases.html|404"
  "an absolute path|$service_url/%2fetc%2fpasswd|404"
  "a kind not served|$service_url/README.md|404"
  "a received .txt|$service_url/received/upload-1.txt|404"
  "a number with a leading zero|$service_url/received/upload-01.pdf|404"
  "a PDF the service did not make|$service_url/received/planted.pdf|404"
  "a received PDF by a detour|$service_url/received/../received/upload-1.pdf|404"
  "an upload not yet made|$service_url/received/upload-3.pdf|404"
  "another host name|-H Host:rebound.example:${host#*:} $service_url/|403"
  "localhost|-H Host:localhost:${host#*:} $service_url/|200 text/html; charset=utf-8"
  "the host without the port|-H Host:127.0.0.1 $service_url/|403"
  "an upload that is no PDF|-d hello $service_url/api/upload|415"
  "a failing web service|-d %PDF-1.4 $service_url/status/500/api/upload|500 text/html; charset=utf-8"
  "another status|-d %PDF-1.4 $service_url/status/418/api/upload|418 text/html; charset=utf-8"
  "a status that is no final answer|-d %PDF-1.4 $service_url/status/101/api/upload|404"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name request expected <<<"$row"
  # shellcheck disable=SC2086 # the request is a list of curl arguments
  got=$(answer $request)
  [[ "$got" == "$expected"* ]] || fail "$name: '$got', not '$expected'"
done

list=$(curl -s "$service_url/")
[ "$(grep -o 'upload-[0-9]*\.pdf</a>' <<<"$list" | tr '\n' ' ')" = "upload-2.pdf</a> upload-1.pdf</a> " ] ||
  fail "the list, newest first: $list"
[ "$(curl -s "$service_url/received/upload-2.pdf")" = "%PDF-1.4 second" ] || fail "the received PDF's bytes"
[ "$(sed -n 2p "$received/upload-1.txt")" = "Bearer demo-token" ] || fail "the stored Authorization"
[ ! -e "$received/upload-3.pdf" ] || fail "a refused upload was stored"

# A body over the limit is refused from its declared length, before it is read.
exec 3<>"/dev/tcp/127.0.0.1/${host#*:}"
printf 'POST /api/upload HTTP/1.1\r\nHost: %s\r\nContent-Length: 300000000\r\n\r\n' "$host" >&3
read -r -t 10 status_line <&3 || true
exec 3<&-
[[ "$status_line" == "HTTP/1.1 413 "* ]] || fail "a body over the limit: $status_line"

# The numbers go on after a restart, past a .txt whose PDF never came.
kill -TERM "${pids[0]}"
wait "${pids[0]}" || fail "the service's exit code after SIGTERM"
echo 'half' >"$received/upload-3.txt"
start_service "$service" "$root/web" "$received"
upload '%PDF-1.4 third' "$service_url/api/upload" >/dev/null
[ -f "$received/upload-4.pdf" ] || fail "numbers after a restart: $(ls "$received")"
echo "demo service: ok"
