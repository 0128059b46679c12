#!/bin/sh
# The reference for status and menu detection: the same requests, one curl
# process each, in a loop. Usage: curl_loop.sh <path> <port>...
path=$1
shift
for port in "$@"; do
  curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$port$path"
done
