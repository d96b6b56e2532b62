import { defineConfig } from 'vitest/config'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

// The font package spells the 600 face "Semibold"; the page's assets name it SemiBold.
function assetName(info: { names: string[] }): string {
  const name = info.names[0] ?? ''
  return name === 'SourceSansPro-Semibold.ttf'
    ? 'assets/SourceSansPro-SemiBold-[hash][extname]'
    : 'assets/[name]-[hash][extname]'
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rolldownOptions: { output: { assetFileNames: assetName } },
  },
  // Node by default: jsdom costs seconds per file, so only the files that need a document ask
  // for it (// @vitest-environment jsdom).
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
  },
})
