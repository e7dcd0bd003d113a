#!/bin/bash
# Stands in for tessellgrove-editor in the link tests: reads the page, says
# the page loaded, posts the messages listed in $FAKE_HELPER_POSTS (one per
# line), then appends every statement it receives to $FAKE_HELPER_LOG until
# its input closes.
#
# $FAKE_HELPER_MODE makes it misbehave right after "@loaded":
#   long-line  sends $FAKE_HELPER_LINE_BYTES bytes without a line break, then
#              ends that line and goes on as usual;
#   stop       posts, then stops itself (SIGSTOP): reads nothing more;
#   die        posts, then exits while the editor stays open;
#   flood      sends $FAKE_HELPER_FLOOD_POST $FAKE_HELPER_FLOOD_COUNT times and
#              never reads another byte.
IFS= read -r header || exit 1
bytes=${header#page }
head -c "$bytes" > "$FAKE_HELPER_LOG.page"
echo "@loaded"
case ${FAKE_HELPER_MODE:-} in
long-line)
    head -c "$FAKE_HELPER_LINE_BYTES" /dev/zero | tr '\0' x
    echo
    ;;
flood)
    yes "$FAKE_HELPER_FLOOD_POST" | head -n "$FAKE_HELPER_FLOOD_COUNT"
    exec sleep 600
    ;;
esac
while IFS= read -r post; do
    printf '%s\n' "$post"
done < "$FAKE_HELPER_POSTS"
case ${FAKE_HELPER_MODE:-} in
stop) kill -STOP $$ ;;
die) exit 0 ;;
esac
while IFS= read -r statement; do
    printf '%s\n' "$statement" >> "$FAKE_HELPER_LOG"
done
echo "$*" > "$FAKE_HELPER_LOG.args"
