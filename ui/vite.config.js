import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "../dist", emptyOutDir: true, target: "es2021" },
  // A generous limit: the tests share the machine with builds.
  test: { environment: "jsdom", setupFiles: ["./src/test/setup.js"], testTimeout: 20000 },
});
