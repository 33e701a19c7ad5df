// Page entry: mounts the workbench into #root, under strict mode and the crash screen's error boundary,
// once the storage of the recovery snapshots is open.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../assets/style.css";
import { App } from "./app/App";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { snapshotMoves } from "./project/persistence";
import { openRecoveryStorage } from "./project/durableStorage";

const host = document.getElementById("root");
if (host)
  void openRecoveryStorage(snapshotMoves).then(() =>
    createRoot(host).render(
      <StrictMode>
        <ErrorBoundary>
          <App />
        </ErrorBoundary>
      </StrictMode>,
    ),
  );
