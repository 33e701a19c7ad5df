// Page entry: mounts the workbench into #root, under strict mode and the crash screen's error boundary.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../assets/style.css";
import { App } from "./app/App";
import { ErrorBoundary } from "./app/ErrorBoundary";

const host = document.getElementById("root");
if (host)
  createRoot(host).render(
    <StrictMode>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </StrictMode>,
  );
