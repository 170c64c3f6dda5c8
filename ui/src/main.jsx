import React from "react";
import ReactDOM from "react-dom/client";
import App from "./App.jsx";
import { readLibraryEarly } from "./features/library/useLibrary.js";
import { askAllEarly } from "./features/mainList/earlyVideos.js";
import "./index.css";

readLibraryEarly();
askAllEarly();

ReactDOM.createRoot(document.getElementById("root")).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
