#!/usr/bin/env bash
# Runs the imap-fetch example through each kind of --proxy against the sandbox:
# imap-fetch-proxy.sh IMAP-FETCH SANDBOX-DIR SOCKS-DIR. Exits non-zero at the first surprise.
set -euo pipefail
exe=$1
# shellcheck disable=SC1091
source "$2/sandbox.env"
# shellcheck disable=SC1091
source "$3/socks.env"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "$IX_SANDBOX_PASSWORD" > "$work/password"

for proxy in "socks4://127.0.0.1:$IX_SOCKS_DANTE_PORT" "socks4a://127.0.0.1:$IX_SOCKS_SSH_PORT" \
             "socks5://$IX_SOCKS_USER:$IX_SOCKS_PASSWORD@127.0.0.1:$IX_SOCKS_DANTE_AUTH_PORT"; do
  out=$("$exe" --server localhost --port "$IX_SANDBOX_IMAPS_PORT" --user "$IX_SANDBOX_USER" \
    --password-file "$work/password" --security tls --ca-file "$IX_SANDBOX_CA" --folder Archive/2024 \
    --proxy "$proxy" 2>&1) || { echo "imap-fetch-proxy: $proxy: $out" >&2; exit 1; }
  [[ $(head -n 1 <<<"$out") =~ ^Archive/2024:\ 1\ message\(s\)\ over\ TLS ]] || { echo "imap-fetch-proxy: $proxy: $out" >&2; exit 1; }
  echo "${proxy%%://*}: $(head -n 1 <<<"$out")"
done
status=0
"$exe" --server localhost --port 1 --user u --password-file "$work/password" --proxy socks9://x:1 \
  >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || { echo "imap-fetch-proxy: an unknown proxy scheme gave status $status" >&2; exit 1; }
