#!/usr/bin/env bash
# Builds the documentation site with pkgdown into docs/ and checks it in
# headless Chromium: every page loads with its styles and figures, no link
# or image is broken, nothing is fetched from a network, and every article
# is in the menu. Screenshots of the home page, a reference page and every
# article go to site-check/, with the checker's report.
#
# On a fresh machine it installs what it needs first: Debian's chromium,
# pandoc, Node.js and the libraries pkgdown's packages compile against (as
# root, with apt-get), then pkgdown and the packages the articles run
# (tools/install-deps.R --site). The scripts that pkgdown would download
# from CDNs while building come from the npm registry instead, checked
# against the hashes pkgdown pins; the build itself runs with every web
# proxy pointed at a closed local port, so that nothing else is fetched.
# Not part of CI.
# With --no-install it installs nothing, and says what is missing or too old
# (tools/site/check-versions.R) before it builds.
# Usage: bash tools/site.sh [--no-install]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

install=true
[ "${1:-}" = "--no-install" ] && install=false

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- What the build and the check need -------------------------------------

if $install; then
  debs=(chromium pandoc nodejs npm libcurl4-openssl-dev libssl-dev libxml2-dev
        libfontconfig1-dev libharfbuzz-dev libfribidi-dev libfreetype-dev libpng-dev
        libtiff-dev libjpeg-dev libwebp-dev)
  missing=()
  for deb in "${debs[@]}"; do
    # node and npm may come from elsewhere than Debian's packages.
    case $deb in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    dpkg-query -W -f='${Status}' "$deb" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$deb")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
      echo "site.sh: installing ${missing[*]}"
      apt-get update -qq >/dev/null
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
      echo "site.sh: missing ${missing[*]}; install them (or run as root)" >&2
      exit 1
    fi
  fi
  Rscript tools/install-deps.R --site
fi

# What the build and the check run on, at the versions they need, said
# before the build starts (with --no-install nothing is installed).
for tool in pandoc node npm openssl; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "site.sh: $tool is not installed; run bash tools/site.sh without --no-install" >&2; exit 1; }
done
Rscript tools/site/check-versions.R || exit 1
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || { echo "site.sh: no chromium found" >&2; exit 1; }

# --- pkgdown's browser scripts, from the npm registry ----------------------

# pkgdown keeps the scripts of its pages in its cache, where it downloads
# them from CDNs on first use; a file already there is used as it is. The
# same files come in these npm packages; each is checked against the hash
# pkgdown pins for it. bootstrap-toc is not on npm: a small script of the
# package's own stands in for it (tools/site/bootstrap-toc.js).
export R_USER_CACHE_DIR="$work/cache"
assets="$R_USER_CACHE_DIR/R/pkgdown"
seed() {  # name version file npm-package path-in-package sha-integrity
  local dir="$assets/$1/$2"
  mkdir -p "$dir" "$work/npm/$4"
  if [ ! -f "$work/npm/$4/package.json" ]; then
    (cd "$work/npm/$4" && npm pack --silent "$4" >/dev/null && tar xzf ./*.tgz --strip-components=1)
  fi
  cp "$work/npm/$4/$5" "$dir/$3"
  local size=${6%%-*} want=${6#*-} got
  got=$(openssl dgst -"$size" -binary "$dir/$3" | base64 -w0)
  if [ "$got" != "$want" ]; then
    echo "site.sh: $4's $5 is not the file pkgdown expects ($6)" >&2
    exit 1
  fi
}
seed headroom 0.11.0 headroom.min.js headroom.js@0.11.0 dist/headroom.min.js \
  sha256-AsUX4SJE1+yuDu5+mAVzJbuYNPHj/WroHuZ8Ir/CkE0=
seed headroom 0.11.0 jQuery.headroom.min.js headroom.js@0.11.0 dist/jQuery.headroom.min.js \
  sha256-ZX/yNShbjqsohH1k95liqY9Gd8uOiE1S4vZc+9KQ1K4=
seed clipboard.js 2.0.11 clipboard.min.js clipboard@2.0.11 dist/clipboard.min.js \
  sha512-7O5pXpc0oCRrxk8RUfDYFgn0nO1t+jLuIOQdOMRp4APB7uZ4vSjspzp5y6YDtDs4VzUSTbWzBFZ/LKJhnyFOKw==
seed search 1.0.0 fuse.min.js fuse.js@6.4.6 dist/fuse.min.js \
  sha512-KnvCNMwWBGCfxdOtUpEtYgoM59HHgjHnsVGSxxgz7QH1DYeURk+am9p3J+gsOevfE29DV0V+/Dd52ykTKxN5fA==
seed search 1.0.0 autocomplete.jquery.min.js autocomplete.js@0.38.0 dist/autocomplete.jquery.min.js \
  sha512-GU9ayf+66Xx2TmpxqJpliWbT5PiGYxpaG8rfnBEk1LL8l1KGkRShhngwdXK1UgqhAzWpZHSiYPc09/NwDQIGyg==
seed search 1.0.0 mark.min.js mark.js@8.11.1 dist/mark.min.js \
  sha512-5CYOlHXGh6QpOFA/TeTylKLWfB3ftPsde7AnmhuitiTX4K5SqCLBeKro6sPS8ilsz1Q4NRx3v8Ko2IBiszzdww==
mkdir -p "$assets/bootstrap-toc/1.0.1"
cp tools/site/bootstrap-toc.js "$assets/bootstrap-toc/1.0.1/bootstrap-toc.min.js"

# --- The build, offline ----------------------------------------------------

# Port 9 on this machine takes no connections: any download tried by the
# build fails at once instead of reaching out.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9
export HTTP_PROXY=$http_proxy HTTPS_PROXY=$https_proxy ALL_PROXY=$http_proxy
export no_proxy=localhost,127.0.0.1 NO_PROXY=localhost,127.0.0.1
# The articles run their code as a user's session would, with the whole
# test suite's settings out of the way.
unset NOT_CRAN
echo "site.sh: building the site into docs/"
rm -rf docs
# pkgdown installs the package from this directory into a library of its
# own, compiling in src/: the objects it leaves there are removed after.
objects_before=$(ls src/*.o src/*.so 2>/dev/null || true)
Rscript -e 'pkgdown::build_site(".", preview = FALSE, install = TRUE, new_process = TRUE)' \
  > "$work/build.log" 2>&1 || { cat "$work/build.log"; echo "site.sh: the build failed" >&2; exit 1; }
[ -n "$objects_before" ] || rm -f src/*.o src/*.so
echo "site.sh: $(find docs -name '*.html' | wc -l) pages written"
if grep -qiE 'could not resolve|failed to connect|cannot open URL|download.*failed' "$work/build.log"; then
  grep -iE 'could not resolve|failed to connect|cannot open URL|download.*failed' "$work/build.log"
  echo "site.sh: the build tried to fetch something" >&2
  exit 1
fi

# Every article is in the navbar's menu ("Get started" is the package's own).
for rmd in vignettes/*.Rmd; do
  name=$(basename "$rmd" .Rmd)
  [ "$name" = Velmora ] && continue
  grep -q "class=\"dropdown-item\" href=\"articles/$name.html\"" docs/index.html ||
    { echo "site.sh: the article $name is not in the menu (articles in _pkgdown.yml)" >&2; exit 1; }
done

# --- The check, in headless Chromium ---------------------------------------

rm -rf site-check
mkdir -p site-check
node_flags=()
node -e 'process.exit(typeof WebSocket === "function" ? 0 : 1)' 2>/dev/null ||
  node_flags+=(--experimental-websocket)
echo "site.sh: checking every page in headless Chromium ($("$chromium" --version 2>/dev/null))"
# Screenshots of the home page, a reference page and every article; with
# SITE_WHOLE_PAGES=true of the whole of each, in slices.
shots=(--screenshot index.html --screenshot reference/step_totals.html)
for html in docs/articles/*.html; do
  [ "$(basename "$html")" = index.html ] || shots+=(--screenshot "articles/$(basename "$html")")
done
[ "${SITE_WHOLE_PAGES:-false}" = true ] && shots+=(--whole)
node "${node_flags[@]}" tools/site/check-site.mjs --site docs --out site-check \
  --chromium "$chromium" "${shots[@]}"
