#!/usr/bin/env bash
# The real program without a screen, with Debug=1 (every request's headers and body are logged),
# and standard error a pipe that nobody reads: it keeps answering through a flood of requests
# and ends when asked. A page's cookies, the session, a key and a password in the addresses
# reach neither the files nor standard error in clear, and a hostile Origin's escape sequences
# reach standard error escaped. Under the umask most desktops have, and with the log folder and
# the settings file an older version left open to others, the logs and the settings end the
# user's alone.
set -euo pipefail
exe=$1
source "$(dirname "$0")/../support/shell_test.sh"
export HOME=$work XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$work/run SANE_CONFIG_DIR=$2
# A sanitizer's report at the end would wait in the unread pipe: it goes to a file instead.
for options in ASAN_OPTIONS TSAN_OPTIONS; do
  if [ -n "${!options:-}" ]; then export "$options=${!options}:log_path=$work/sanitizer"; fi
done
mkdir -m 700 "$work/run"
umask 022
port=$(free_port)
mkdir -p "$HOME/.config/Dornika"
settings=$HOME/.config/Dornika/Vevara.conf
printf '[2.0]\nPort=%s\nDebug=1\n' "$port" >"$settings"
logs="$HOME/Documents/VestlaSkönnun/v1.2"
mkdir -p -m 755 "$logs"
url="http://127.0.0.1:$port"

# Every finding is collected, so one run shows all that is wrong.
problems=()
problem() { problems+=("$*"); }

# Standard error is a FIFO whose one reader (descriptor 4) reads only after the program ended.
mkfifo "$work/stderr"
exec 3<>"$work/stderr"
"$exe" --headless 2>"$work/stderr" 3<&- &
pid=$!
pids+=("$pid")
exec 4<"$work/stderr"
exec 3<&-

for _ in $(seq 100); do curl -s -o /dev/null --max-time 2 "$url/" && break; sleep 0.1; done
curl -s -o /dev/null --max-time 5 "$url/" || fail "the program does not serve on port $port"

# A page not yet trusted, which in headless mode nobody can be asked about: refused at once,
# said in the log and on standard error.
origin=$'https://a\e]0;pwned\a\e[31m.example'
curl -s -o /dev/null --max-time 10 -H "Origin: $origin" \
  -H 'Cookie: sid=SECRET-c00k; theme=SECRET-dark' -H 'Content-Type: application/json' \
  --data '{"command":"scan","resturl":"https://vefur.example/api?key=SECRET-k3y6","token":"tok-SECRET-9876","session":"S-SECRET-5566"}' \
  "$url/skanna?password=SECRET-pw42" || problem "the scan command got no answer"
for _ in $(seq 200); do grep -qs "án skjás" "$logs/VestlaRozedu.00.sc.log" && break; sleep 0.1; done
grep -qs "án skjás" "$logs/VestlaRozedu.00.sc.log" || problem "the page's refusal is not logged"

# About 70 log lines a request, 400 requests: several times what the pipe and the log's
# queue hold.
headers=()
for n in $(seq 60); do headers+=(-H "X-Fylling-$n: $(printf 'v%.0s' $(seq 80))"); done
timeout 120 curl -s -o /dev/null --max-time 10 "${headers[@]}" "$url/flod[1-400]" ||
  problem "the flood of requests was not answered"
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 "$url/") || true
[ "$code" = 200 ] || problem "no answer after the flood (status '$code')"

kill -TERM "$pid"
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  problem "the program did not end within 20 s of SIGTERM"
  kill -KILL "$pid"
fi
wait "$pid" || problem "exit code $? after SIGTERM"
cat <&4 >"$work/stderr.txt"
exec 4<&-

# The flood was more than the log's queue holds (16,384 lines), and none of it was lost
# unsaid: each line is in the file, or counted among those the full queue dropped (a writer
# that falls behind on a loaded machine drops, and says how many).
lines=$(cat "$logs"/VestlaRozedu.*.ss.log | wc -l)
dropped=$(cat "$logs"/VestlaRozedu.*.main.log |
  { grep -o '[0-9]* lín[a-z]* sleppt: skráningarröðin var full' || true; } |
  awk '{ n += $1 } END { print n + 0 }')
[ $((lines + dropped)) -gt 20000 ] ||
  problem "only $lines lines in the server's log, and $dropped said dropped"

err=$work/stderr.txt
[ -s "$err" ] || problem "nothing reached standard error"
if grep -q $'[\e\a\r]' "$err"; then problem "raw control characters on standard error"; fi
grep -qF 'Skönnun hafnað fyrir https://a\u{1B}]0;pwned\u{7}\u{1B}[31m.example: forritið keyrir án skjás' "$err" ||
  problem "the page's refusal is not on standard error, its origin escaped"
# The last line may have been cut by the full pipe; every other line of the log is whole (the
# libraries SANE loads write lines of their own).
torn=$(head -n -1 "$err" | grep '^(VestlaRozedu) ' | grep -v ' \[[a-z]*\]$' | head -3) || true
[ -z "$torn" ] || problem "torn log lines on standard error: $torn"
for output in "$err" "$logs"/*.log; do
  if grep -q SECRET "$output"; then problem "a credential in clear in $output: $(grep -o '.\{40\}SECRET.\{12\}' "$output" | head -3)"; fi
  for masked in 'Cookie: sid=****c00k; theme=****dark' 'SessionId: ****5566' \
    '/skanna?password=****pw42' 'Url: https://vefur.example/api?key=****k3y6'; do
    case $output in *.sc.log | *.main.log) continue ;; esac
    grep -qF "$masked" "$output" || problem "'$masked' is not in $output"
  done
done

mode=$(stat -c %a "$logs")
[ "$mode" = 700 ] || problem "the log folder has mode $mode"
while IFS= read -r -d '' file; do
  mode=$(stat -c %a "$file")
  [ "$mode" = 600 ] || problem "$file has mode $mode"
done < <(find "$logs" "$settings" -type f -print0)

for report in "$work"/sanitizer.*; do
  if [ -e "$report" ]; then problem "sanitizer report: $(head -c 4000 "$report")"; fi
done

if [ ${#problems[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "headless log: ok"
