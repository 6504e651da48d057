#!/usr/bin/env bash
# Runs the imap-fetch example against the sandbox in each security mode, through each kind of
# --proxy, and once with a wrong password: imap-fetch-example.sh IMAP-FETCH SANDBOX-DIR SOCKS-DIR.
# Exits non-zero at the first surprise.
set -euo pipefail
exe=$1
# shellcheck disable=SC1091
source "$2/sandbox.env"
# shellcheck disable=SC1091
source "$3/socks.env"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "$IX_SANDBOX_PASSWORD" > "$work/password"
printf 'wrong\n' > "$work/wrong"

fail() { echo "imap-fetch-example: $*" >&2; exit 1; }

# run NAME PORT SECURITY PASSWORD-FILE [ARGS...]: status in $status, output in $work/NAME.*
run() {
  local name=$1 port=$2 security=$3 password=$4; shift 4
  status=0
  "$exe" --server "$IX_SANDBOX_HOST" --port "$port" --user "$IX_SANDBOX_USER" --password-file "$password" \
    --security "$security" --folder Archive/2024 "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
}

# expect NAME PORT SECURITY PATTERN [ARGS...]: the run succeeds and its first line matches.
expect() {
  local name=$1 pattern=$4 first
  run "$1" "$2" "$3" "$work/password" "${@:5}"
  first=$(head -n 1 "$work/$name.out")
  [[ $status -eq 0 ]] || fail "$name: status $status: $(cat "$work/$name.err")"
  [[ $first =~ $pattern ]] || fail "$name: first line '$first'"
  echo "$name: $first"
}

over_tls='^Archive/2024: 1 message\(s\) over TLSv1\.[23] \([A-Z0-9_-]+\)$'
expect none "$IX_SANDBOX_IMAP_PORT" none '^Archive/2024: 1 message\(s\)$'
expect starttls "$IX_SANDBOX_IMAP_PORT" starttls "$over_tls" --ca-file "$IX_SANDBOX_CA"
expect tls "$IX_SANDBOX_IMAPS_PORT" tls "$over_tls" --ca-file "$IX_SANDBOX_CA"
for proxy in "socks4://127.0.0.1:$IX_SOCKS_DANTE_PORT" "socks4a://127.0.0.1:$IX_SOCKS_SSH_PORT" \
             "socks5://$IX_SOCKS_USER:$IX_SOCKS_PASSWORD@127.0.0.1:$IX_SOCKS_DANTE_AUTH_PORT"; do
  expect "${proxy%%://*}" "$IX_SANDBOX_IMAPS_PORT" tls "$over_tls" --ca-file "$IX_SANDBOX_CA" --proxy "$proxy"
done

run refused "$IX_SANDBOX_IMAPS_PORT" tls "$work/wrong" --ca-file "$IX_SANDBOX_CA"
[[ $status -ne 0 ]] || fail "a wrong password was accepted"
[[ ! -s $work/refused.out ]] || fail "output despite the refusal: $(cat "$work/refused.out")"
grep -q '^imap-fetch: .*AUTHENTICATIONFAILED' "$work/refused.err" || fail "refusal text: $(cat "$work/refused.err")"
echo "refused: status $status: $(cat "$work/refused.err")"
run scheme 1 none "$work/password" --proxy socks9://x:1
[[ $status -eq 2 ]] || fail "an unknown proxy scheme gave status $status"
