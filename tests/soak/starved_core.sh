#!/usr/bin/env bash
# Runs a test command on one processor core that a busy loop shares, as a loaded machine
# starves the server: message order and timing change there, and a connection closed or
# answered by mistake shows. The busy loop is this script's own child, ended by its id.
#   tests/soak/starved_core.sh command [args]
set -u
taskset -c 0 sh -c 'while :; do :; done' &
busy=$!
trap 'kill "$busy" 2>/dev/null' EXIT
taskset -c 0 "$@"
