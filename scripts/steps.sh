# shellcheck shell=bash
# Sourced first by every script: whatever fails says in one line, on standard error, which
# step failed and why, and the script exits nonzero. Never a silent exit.
#
#   orvane_steps <script name>   sets -Eeuo pipefail and the ERR trap that writes the line
#   orvane_step <what>           names the step that follows ("building orvaneserver.exe")
#   orvane_fail <why>            ends the script with the step's line and that reason
#   orvane_quiet <command...>    runs a command with its output held back; when it fails, the
#                                step's line gives the output's last line as the reason (npm's
#                                pointer to its log file and apt's summary left out; for
#                                `timeout N ...` that ran out: that it was given up after N s)
#
# The line reads "<script>: <step> failed: <why>". A command that fails unchecked gives its
# own exit code and text as the reason, after whatever it wrote itself.
orvane_steps() {
  orvane_script=$1
  orvane_current_step="starting"
  set -Eeuo pipefail
  trap 'orvane_step_failed $? "$BASH_COMMAND"' ERR
}

orvane_step() { orvane_current_step=$*; }

orvane_step_failed() {
  local rc=$1
  # A subshell's failure fails the command that started it: the script's own line says it.
  if [ "$BASHPID" = "$$" ]; then
    echo "$orvane_script: $orvane_current_step failed: \`$2\` exited with $rc" >&2
  fi
  exit "$rc"
}

orvane_fail() {
  echo "$orvane_script: $orvane_current_step failed: $*" >&2
  exit 1
}

orvane_quiet() {
  local out rc=0 last
  out=$("$@" 2>&1) || rc=$?
  if [ "$rc" -ne 0 ]; then
    last=$(printf '%s\n' "$out" | grep -v -e '^[[:space:]]*$' -e 'complete log of this run' \
           -e 'Some index files failed to download' | tail -n1 || true)
    if [ "$1" = timeout ] && [ "$rc" -eq 124 ]; then
      orvane_fail "no end after $2 s, given up${last:+ ($last)}"
    fi
    orvane_fail "${last:-no output}; \`$1\` exited with $rc"
  fi
}
