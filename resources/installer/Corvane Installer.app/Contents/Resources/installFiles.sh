#!/bin/sh
# Copies one item of an installer package into place:
#   installFiles.sh <source> <destination> <temporary folder> <log name>
# A bundle (a folder with Contents/Info.plist) replaces the installed one as a whole; another folder is
# merged into the destination folder; a file replaces the destination file. The result goes to the log
# <temporary folder>/<log name> by the installer's log protocol.
[ "$#" -eq 4 ] || { echo "installFiles.sh: expected 4 arguments, got $#" >&2; exit 2; }
source=$1
destination=$2
log="$3/$4"

fail() { # error name, text
    {
        echo "%%ERRORNAME:$1"
        echo "%%ERROR:$2"
    } >>"$log"
    exit 1
}

echo "%%START" >"$log" || exit 1
[ -e "$source" ] || [ -L "$source" ] || fail keyInstallFilesNoSource "$source"
case $destination in
    /*) ;;
    *) fail keyInstallFilesBadArguments "$destination" ;;
esac

parent=$(dirname -- "$destination")
mkdir -p -- "$parent" || fail keyInstallFilesCannotCopy "$parent"
if [ -d "$source" ] && [ ! -L "$source" ] && [ -f "$source/Contents/Info.plist" ]; then
    staged="$destination.installing.$$"
    rm -rf -- "$staged"
    cp -PR -- "$source" "$staged" || { rm -rf -- "$staged"; fail keyInstallFilesCannotCopy "$destination"; }
    rm -rf -- "$destination" && mv -- "$staged" "$destination" || fail keyInstallFilesCannotCopy "$destination"
elif [ -d "$source" ] && [ ! -L "$source" ]; then
    mkdir -p -- "$destination" || fail keyInstallFilesCannotCopy "$destination"
    cp -PR -- "$source/." "$destination/" || fail keyInstallFilesCannotCopy "$destination"
else
    rm -f -- "$destination"
    cp -P -- "$source" "$destination" || fail keyInstallFilesCannotCopy "$destination"
fi
echo "%%SUCCESS" >>"$log"
