// The forming services the AI request relies on, from the forming analysis itself.
export { formationTopology, NO_CREASES, TOO_LARGE as TOO_LARGE_FOR_FORMING, DANGLING_CREASE, DISCONNECTED as DISCONNECTED_PIECES } from "../forming/topology";
export { signedCreaseAngle } from "../forming/records";
