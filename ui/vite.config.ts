import { defineConfig } from 'vite';

// The page is served by the plug-in's resource provider from its root address
// (juce://juce.backend/ on Linux and macOS, https://juce.backend/ on Windows), so every
// asset is referenced relative to index.html.
export default defineConfig({
  base: './',
  esbuild: {
    // JUCE's resource handler answers with a bare MIME type ("text/javascript", "text/css"),
    // and WebKitGTK then reads scripts and style sheets as Latin-1: "·" would show as "Â·".
    // ASCII output (\u escapes) reads the same under any charset.
    charset: 'ascii',
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  resolve: {
    // JUCE's bridge is a symlinked file: dependency; keep its real path so Vite bundles it
    // like any other module.
    preserveSymlinks: false,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    // WebKitGTK and WKWebView load module scripts from the custom scheme without trouble, but
    // one script and one style sheet keep the request count (and the message-thread work per
    // request) low.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    reportCompressedSize: true,
  },
  server: {
    port: 5173,
  },
});
