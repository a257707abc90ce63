#!/bin/sh
# The release's code-signing hook: signs FILE in place by running
#   $QUORVANE_SIGN_COMMAND FILE
# when that variable is set (for instance a script around osslsigncode and the certificate),
# and does nothing when it is not: the file then ships unsigned.
#   sign.sh FILE
set -eu
[ -n "${QUORVANE_SIGN_COMMAND:-}" ] || exit 0
echo "signing $1"
# The variable may hold a command with its own arguments: the shell splits it.
sh -c "$QUORVANE_SIGN_COMMAND \"\$1\"" quorvane-sign "$1"
