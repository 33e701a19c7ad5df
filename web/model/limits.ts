// The project file's limits: the reader refuses a file beyond them, and every edit, solve and panel
// that can grow a list or a text checks the same number before it commits.

// ---------------------------------------------------------------------------
// The project.

/** Sheets of one project. */
export const MAX_SHEETS = 100;
/** Groups, their identifiers and names, members of all groups, and a member's identifier. */
export const MAX_GROUPS = 500;
export const MAX_GROUP_ID = 200;
export const MAX_GROUP_NAME = 200;
export const MAX_GROUP_MEMBERS = 20000;
export const MAX_MEMBER_ID = 2048;
/** Longest identifier text a file may hold. */
export const MAX_ID = 2047;
/** Characters of the name of a parameter, a placement lock or a spatial constraint. */
export const MAX_NAME_LENGTH = 100;
/** Bytes of a project file: the desktop save writes no more, and a browser opens no more. */
export const MAX_PROJECT_BYTES = 20_000_000;

// ---------------------------------------------------------------------------
// A sheet.

/** Rings per sheet (the outline and 511 holes) and points per ring. */
export const MAX_RINGS = 512;
export const MAX_RING_POINTS = 9999;
/** Nodes of an outline path or pen hole profile (at least 3). */
export const MAX_OUTLINE_NODES = 512;
/** Creases a sheet may hold; sheets made from a dieline hold more. */
export const MAX_CREASES = 24;
export const MAX_IMPORTED_CREASES = 128;
/** Most cut segments one sheet holds. */
export const MAX_CUTS = 5000;
/** Source paths and their nodes kept with a sheet made from a dieline. */
export const MAX_SOURCE_PATHS = 5000;
export const MAX_SOURCE_NODES = 20000;

// ---------------------------------------------------------------------------
// A sheet's modelling history.

/** Features of one sheet's history. */
export const MAX_FEATURES = 2000;
/** Holes of one batch. */
export const MAX_BATCH_HOLES = 500;
/** Patterns of one batch. */
export const MAX_BATCH_PATTERNS = 200;
/** Capacity of a pattern (count, rows, columns, rows x columns) and its member list. */
export const MAX_PATTERN_CAPACITY = 200;
/** Entries of "localDimensions". */
export const MAX_LOCAL_DIMENSIONS = 1000;
/** Entries of "preservedLengths" of one local dimension or parameter binding. */
export const MAX_PRESERVED_LENGTHS = 10000;
/** Identifiers in each list of "deletedLines". */
export const MAX_DELETED_LINES = 5000;
/** Entries of an edit feature's "moves". */
export const MAX_EDIT_MOVES = 10000;
/** Points of a cut feature (at least 2). */
export const MAX_CUT_POINTS = 1000;
/** Largest part index of a cut feature. */
export const MAX_CUT_PART = 1000;
/** Points of one ring of a history's base (at least 3). */
export const MAX_BASE_RING_POINTS = 10000;

// ---------------------------------------------------------------------------
// Parameters and constraints.

/** Parameters of one project. */
export const MAX_PARAMETERS = 1000;
/** Characters of a formula, and the depth of its parsed form. */
export const MAX_FORMULA_LENGTH = 1000;
export const MAX_FORMULA_DEPTH = 64;
/** Placement locks of one project. */
export const MAX_PLACEMENT_LOCKS = 500;
/** Spatial constraints stored, and those active at once. */
export const MAX_SPATIAL_CONSTRAINTS = 256;
export const MAX_ACTIVE_CONSTRAINTS = 128;
/** Fixed points kept by the spatial constraints. */
export const MAX_FIXED_POINTS = 10000;

// ---------------------------------------------------------------------------
// A sheet's forming record.

/** Edge pairs and contacts of a forming target. */
export const MAX_FORMING_PAIRS = 128;
/** Hinges of a candidate (the analysis takes sheets of at most this many creases), angles of a report. */
export const MAX_FORMING_HINGES = 64;
export const MAX_FORMING_ANGLES = 64;
/** Messages and collisions a stored report keeps, and the length of its texts. */
export const MAX_FORMING_MESSAGES = 500;
export const MAX_FORMING_COLLISIONS = 20000;
export const MAX_FORMING_TEXT = 2000000;
