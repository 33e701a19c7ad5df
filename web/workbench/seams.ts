// Commit steps owned by other subsystems.
export { sheetBasisKey, markFormationStale } from "../forming/records";
