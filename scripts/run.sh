#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs the VST3 bundle into
# ~/.vst3 and starts the plug-in in its Standalone window.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

scripts/install-deps.sh
scripts/build.sh build/release -- VokelPluginBeta_VST3 VokelPluginBeta_Standalone tarvelo-demo-library

# A first run gets a few demo packs, so that the window shows a working library;
# an existing library folder is never touched.
build/release/tools/tarvelo-demo-library --seed-user-library

artefacts=build/release/plugin/VokelPluginBeta_artefacts/RelWithDebInfo
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Vokel Plugin Beta.vst3"
cp -R "$artefacts/VST3/Vokel Plugin Beta.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Vokel Plugin Beta.vst3"

standalone="$artefacts/Standalone/Vokel Plugin Beta"
if [ -n "${DISPLAY:-}" ]; then
  exec "$standalone"
else
  echo "No DISPLAY: starting the Standalone window on a virtual display (Xvfb)."
  exec xvfb-run -a "$standalone"
fi
