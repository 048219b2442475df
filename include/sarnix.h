/* Sarnix: triangle meshes to geometry images. Public C interface (C99 and C++).
 *
 * The library cuts a triangle mesh into disk-like patches, maps every patch onto the unit
 * square and reports how much the map stretches the surface. A host program drives it in the
 * manner of OpenGL:
 *
 *   1. create a context and make it current (sxCreateContext, sxMakeCurrent);
 *   2. describe its vertex data in attribute slots (sxAttribPointer, sxEnableAttribArray);
 *   3. generate and bind a mesh and build it from the slots (sxGenMesh, sxBindMesh,
 *      sxIndexedMesh);
 *   4. cut it (sxCut) and parameterize it (sxParameterize);
 *   5. read the results back: figures by name (sxGetMeshiv, sxGetMeshfv) and the mesh with its
 *      coordinates in the unit square into the host's arrays (sxGetIndexedMesh).
 *
 * Conventions of this reference:
 * - One context is current for the whole process (not per thread). Every function that works
 *   on it does nothing while none is current: it reads and writes nothing, and one that
 *   returns a value returns 0 (null, SX_FALSE). Call the library from one thread at a time.
 * - Functions return no status. A function that fails reports one error code, kept until
 *   sxGetError fetches it (a later error replaces it) and passed to the error callback, and
 *   changes nothing, unless its entry says otherwise. Each entry lists its errors in the order
 *   they are checked: the first that applies is the one reported. Running out of memory is
 *   reported as SX_INVALID_OPERATION.
 * - Objects (meshes) are named by ids: generated, bound and deleted; 0 names none.
 * - Getters write into the host's array params. Their entries list, for every name they
 *   accept, how many values they write; an array must have room for that many. A getter hands
 *   a name it does not answer itself to the next simpler one of its family (float -> integer
 *   -> boolean), so a name can be read with its own getter and with every richer one, with the
 *   same number of values: a boolean also as the integer 1 or 0, an integer also as a float.
 * - The library keeps pointers to host arrays (attribute arrays, vertex subsets) but never
 *   owns them; they must stay valid until the call that reads them.
 * - Link -lSarnix (release) or -lSarnixd (debug: assertions, progress lines on standard
 *   output, and "Sarnix error: <text>!" on standard error for an error while no callback is
 *   set). */
#ifndef SARNIX_H
#define SARNIX_H

/* The version of the library and of this header; SX_VERSION reads it from the library. */
#define SARNIX_VERSION_MAJOR 2
#define SARNIX_VERSION_MINOR 1
#define SARNIX_VERSION_PATCH 1

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(SX_BUILDING_LIBRARY)
#    define SXAPI __declspec(dllexport)
#  else
#    define SXAPI __declspec(dllimport)
#  endif
#elif defined(SX_BUILDING_LIBRARY)
#  define SXAPI __attribute__((visibility("default")))
#else
#  define SXAPI
#endif

typedef unsigned int  SXenum;     /* 32-bit enumerant */
typedef unsigned char SXboolean;  /* SX_TRUE 1, SX_FALSE 0 */
typedef int           SXint;      /* counts, signed values */
typedef unsigned int  SXuint;     /* ids, slot indices */
typedef float         SXfloat;
typedef double        SXdouble;
typedef struct SXcontext SXcontext;                      /* opaque */
typedef void      (*SXerrorproc)(SXenum error, void *user_data);
typedef SXboolean (*SXparamproc)(void *user_data);       /* parameterizer events */

/* ===== Constants ========================================================================== */

/* Truth and null: SX_TRUE and SX_FALSE for SXboolean values; SX_NULL and SX_NONE for a null
 * pointer or an absent enumerant; SX_ALL_PATCHES (-1) as a patch index for no single patch,
 * the whole mesh (sxMeshActivePatch). */
#define SX_TRUE                              1
#define SX_FALSE                             0
#define SX_NULL                              0
#define SX_NONE                              0
#define SX_ALL_PATCHES                       (-1)

/* Data types, equal to OpenGL's type codes: SX_BYTE, SX_UNSIGNED_BYTE, SX_SHORT,
 * SX_UNSIGNED_SHORT, SX_INT, SX_UNSIGNED_INT, SX_FLOAT, SX_DOUBLE, SX_HALF_FLOAT. Images store
 * SX_UNSIGNED_BYTE, SX_HALF_FLOAT or SX_FLOAT components. */
#define SX_BYTE                              0x1400
#define SX_UNSIGNED_BYTE                     0x1401
#define SX_SHORT                             0x1402
#define SX_UNSIGNED_SHORT                    0x1403
#define SX_INT                               0x1404
#define SX_UNSIGNED_INT                      0x1405
#define SX_FLOAT                             0x1406
#define SX_DOUBLE                            0x140A
#define SX_HALF_FLOAT                        0x140B

/* ===== Context and errors ================================================================= */

/* Error codes, returned by sxGetError and passed to the error callback; sxErrorString gives
 * their texts:
 *   SX_NO_ERROR                  "no error"
 *   SX_INVALID_ENUM              "enumeration value out of range": a name or enumerated value
 *                                the function does not accept
 *   SX_INVALID_OPERATION         "operation illegal in current state": nothing bound, data
 *                                missing or not matching, or memory ran out
 *   SX_INVALID_VALUE             "numeric value out of range"
 *   SX_INVALID_ID                "object with specified id does not exist"
 *   SX_INVALID_MESH              "non-manifold mesh": the triangles do not form a manifold,
 *                                consistently oriented surface
 *   SX_INVALID_CUT               "incomplete mesh cut": the mesh could not be cut into
 *                                disk-like patches
 *   SX_NUMERICAL_ERROR           "error in numerical method": a solver did not converge
 *   SX_UNSUPPORTED_OPERATION     "operation not supported by system": OpenGL lacks a feature
 *   SX_INVALID_PARAMETERIZATION  "invalid parameterization": a patch without coordinates or
 *                                corners where they are needed */
#define SX_NO_ERROR                          0
#define SX_INVALID_ENUM                      0x1000
#define SX_INVALID_OPERATION                 0x1001
#define SX_INVALID_VALUE                     0x1002
#define SX_INVALID_ID                        0x1003
#define SX_INVALID_MESH                      0x1004
#define SX_INVALID_CUT                       0x1005
#define SX_NUMERICAL_ERROR                   0x1006
#define SX_UNSUPPORTED_OPERATION             0x1007
#define SX_INVALID_PARAMETERIZATION          0x1008

/* sxCreateContext: creates a context with the default state of every setting listed in this
 * header. It is not made current. Returns null when memory ran out.
 * Errors: none (needs no current context). */
SXAPI SXcontext *sxCreateContext(void);

/* sxMakeCurrent: makes context (or, with null, none) the current context of the whole
 * process, on every thread. The context is not checked.
 * Errors: none. */
SXAPI void sxMakeCurrent(SXcontext *context);

/* sxGetCurrent: returns the current context, or null.
 * Errors: none. */
SXAPI SXcontext *sxGetCurrent(void);

/* sxDestroyContext: destroys a context with all its meshes and images and the OpenGL objects
 * the library made for it; the host's arrays, textures and buffers stay. If it is the current
 * context, no context is current afterwards. A null context is ignored.
 * Errors: none. */
SXAPI void sxDestroyContext(SXcontext *context);

/* sxGetError: returns the last error reported in the current context and resets it to
 * SX_NO_ERROR. Returns SX_NO_ERROR while no context is current.
 * Errors: none. */
SXAPI SXenum sxGetError(void);

/* sxErrorString: the fixed text of an error code (see the error codes above); any other value
 * gives "no error". The text is static and owned by the library.
 * Errors: none (needs no current context). */
SXAPI const char *sxErrorString(SXenum error);

/* sxErrorCallback: installs the error callback of the current context, or removes it with a
 * null callback. The library calls it on the failing call's thread with the error code and
 * user_data for every error, also when an earlier one has not been fetched; sxGetError still
 * returns the code afterwards.
 * Errors: none. */
SXAPI void sxErrorCallback(SXerrorproc callback, void *user_data);

/* sxGetEnumValue: the value of the enumerant with this exact name (letter case included), e.g.
 * "SX_HALF_FLOAT" gives 0x140B, for hosts that bind the library without this header. Returns 0
 * for an unknown name or null. The first call fills a table shared by all contexts: do not
 * make it from two threads at once.
 * Errors: none (needs no current context). */
SXAPI SXint sxGetEnumValue(const char *name);

/* ===== Attribute slots ==================================================================== */

/* The host hands vertex data to the library through 16 numbered attribute slots, 0 to 15
 * (SX_MAX_ATTRIBS), each describing an array of floats in the host's memory, as OpenGL vertex
 * arrays do. The element of vertex index i in a slot starts at pointer + i * stride floats and
 * has size floats. Mesh construction reads the enabled slots; the mesh exports write into them.
 * Three slots carry a meaning, their semantic, bound with sxBindAttrib:
 *   SX_POSITION_ATTRIB       the vertex position, 3 floats; slot 0 by default
 *   SX_PARAM_ATTRIB          coordinates (u, v) in the unit square, 2 floats; slot 14
 *   SX_PARAM_STRETCH_ATTRIB  the per-vertex stretch of the parameterization, 1 float; slot 15
 * Every other enabled slot is a generic attribute (normal, colour, anything), stored per
 * triangle corner in the mesh and exported back. */
#define SX_POSITION_ATTRIB                   0x0300
#define SX_PARAM_ATTRIB                      0x0301
#define SX_PARAM_STRETCH_ATTRIB              0x0302

/* Attribute slot state, read with sxGetAttribbv, sxGetAttribiv and sxGetAttribfv (see there). */
#define SX_ATTRIB_ARRAY_ENABLED              0x0400
#define SX_ATTRIB_ARRAY_SIZE                 0x0401
#define SX_ATTRIB_ARRAY_STRIDE               0x0402
#define SX_ATTRIB_ARRAY_NORMALIZED           0x0403
#define SX_ATTRIB_ARRAY_SEMANTIC             0x0404
#define SX_ATTRIB_IMAGE                      0x0405

/* sxAttribPointer: describes the client array of slot index: size floats per element (1 to
 * 4), stride floats from one element to the next (0: size, tightly packed), the normalized
 * flag carried into the mesh, and the first element. The library keeps the pointer, not the
 * data: the array must stay valid until the mesh is built or exported.
 * Errors: SX_INVALID_VALUE for index >= 16 or size outside 1..4. */
SXAPI void sxAttribPointer(SXuint index, SXint size, SXboolean normalized, SXint stride, SXfloat *pointer);

/* sxEnableAttribArray: lets mesh construction read slot index, and the exports write it.
 * Errors: SX_INVALID_VALUE for index >= 16. */
SXAPI void sxEnableAttribArray(SXuint index);

/* sxDisableAttribArray: stops mesh construction and the exports using slot index.
 * Errors: SX_INVALID_VALUE for index >= 16. */
SXAPI void sxDisableAttribArray(SXuint index);

/* sxBindAttrib: binds semantic (SX_POSITION_ATTRIB, SX_PARAM_ATTRIB or SX_PARAM_STRETCH_ATTRIB)
 * to slot index; the slot it was bound to loses its semantic.
 * Errors: SX_INVALID_ENUM for another semantic; SX_INVALID_VALUE for index >= 16. */
SXAPI void sxBindAttrib(SXenum semantic, SXuint index);

/* sxAttribImage: attaches the image with this id to slot index as the target the sampler
 * writes the slot's attribute into; 0 detaches. Deleting the image detaches it.
 * Errors: SX_INVALID_VALUE for index >= 16; SX_INVALID_ID for an unknown image. */
SXAPI void sxAttribImage(SXuint index, SXuint image);

/* sxGetAttribbv: reads boolean state of slot index.
 *   pname                         values written
 *   SX_ATTRIB_ARRAY_ENABLED       1  whether the slot is enabled (default SX_FALSE)
 *   SX_ATTRIB_ARRAY_NORMALIZED    1  the normalized flag of sxAttribPointer
 * Errors: SX_INVALID_VALUE for index >= 16; SX_INVALID_ENUM for another name. Nothing is
 * written on an error. */
SXAPI void sxGetAttribbv(SXuint index, SXenum pname, SXboolean *params);

/* sxGetAttribiv: reads integer state of slot index.
 *   pname                         values written
 *   SX_ATTRIB_ARRAY_SIZE          1  floats per element (default 0)
 *   SX_ATTRIB_ARRAY_STRIDE        1  floats from one element to the next, as stored
 *   SX_ATTRIB_ARRAY_SEMANTIC      1  the semantic bound to the slot, or 0
 *   SX_ATTRIB_IMAGE               1  id of the attached image, or 0
 *   SX_SAMPLING_MODE              1  how the sampler writes the slot (default SX_SAMPLE_DEFAULT)
 *   SX_TEXTURE_DIMENSION          1  dimension of the slot's source texture (default 2)
 *   SX_GL_SAMPLE_TEXTURE          1  OpenGL texture read by SX_SAMPLE_TEXTURED, or 0
 *   SX_GL_RENDER_SEMANTIC         1  the slot's OpenGL role in drawing (slot 0: SX_GL_VERTEX)
 *   SX_GL_RENDER_CHANNEL          1  texture unit or generic attribute index in drawing
 *   SX_TEXTURE_COORD_DOMAIN       1  how the slot's image maps onto the unit square
 *                                    (default SX_HALF_TEXEL_INDENT)
 * and the names of sxGetAttribbv, 1 value each: 1 or 0.
 * Errors: SX_INVALID_VALUE for index >= 16 (nothing written); SX_INVALID_ENUM for another name
 * (0 written). */
SXAPI void sxGetAttribiv(SXuint index, SXenum pname, SXint *params);

/* sxGetAttribfv: reads float state of slot index.
 *   pname                         values written
 *   SX_SAMPLING_TRANSFORM         16 the 4x4 matrix, column-major, the sampler applies to the
 *                                    attribute (default the identity)
 * and the names of sxGetAttribiv, with as many values, converted to float.
 * Errors: SX_INVALID_VALUE for index >= 16 (nothing written); SX_INVALID_ENUM for another name
 * (0.0 written). */
SXAPI void sxGetAttribfv(SXuint index, SXenum pname, SXfloat *params);

/* sxGetAttribPointerv: writes 1 pointer, the client array of slot index (default null).
 * Errors: SX_INVALID_VALUE for index >= 16. */
SXAPI void sxGetAttribPointerv(SXuint index, void **pointer);

/* ===== State ============================================================================== */

/* Capabilities, switched with sxEnable and sxDisable:
 *   SX_MULTITHREADING        the two linear solves of a parameterization, and the software
 *                            sampler, use one extra thread (default on)
 * and the two vertex subsets (default off), given with sxVertexSubset:
 *   SX_EXACT_MAPPING_SUBSET  vertices that always end a side of their patch, and whose sampled
 *                            positions land on whole texels
 *   SX_PARAM_CORNER_SUBSET   vertices chosen as the corners of their patch */
#define SX_MULTITHREADING                    0x0100
#define SX_EXACT_MAPPING_SUBSET              0x0110
#define SX_PARAM_CORNER_SUBSET               0x0111

/* Context state, read with sxGetBooleanv, sxGetIntegerv and sxGetFloatv (see there). */
#define SX_VERSION                           0x0200
#define SX_MAX_ATTRIBS                       0x0201
#define SX_MESH_BINDING                      0x0202
#define SX_IMAGE_BINDING                     0x0203
#define SX_SAMPLED_ATTRIB_COUNT              0x0204
#define SX_SAMPLED_ATTRIBS                   0x0205
#define SX_EXACT_MAPPING_SUBSET_COUNT        0x0210
#define SX_PARAM_CORNER_SUBSET_COUNT         0x0211
#define SX_EXACT_MAPPING_SUBSET_SORTED       0x0220
#define SX_PARAM_CORNER_SUBSET_SORTED        0x0221

/* sxEnable: switches a capability on (SX_MULTITHREADING, SX_EXACT_MAPPING_SUBSET,
 * SX_PARAM_CORNER_SUBSET).
 * Errors: SX_INVALID_ENUM for another name. */
SXAPI void sxEnable(SXenum cap);

/* sxDisable: switches a capability off.
 * Errors: SX_INVALID_ENUM for another name. */
SXAPI void sxDisable(SXenum cap);

/* sxIsEnabled: whether a capability is on.
 * Errors: SX_INVALID_ENUM for another name (returns SX_FALSE). */
SXAPI SXboolean sxIsEnabled(SXenum cap);

/* sxVertexSubset: hands over the vertex subset SX_EXACT_MAPPING_SUBSET or
 * SX_PARAM_CORNER_SUBSET: count element indices of the attribute arrays, declared ascending by
 * sorted. The library keeps the pointer and reads the indices when the next mesh is built,
 * and only while the subset is enabled; the array must stay valid until then.
 * Errors: SX_INVALID_ENUM for another subset; SX_INVALID_VALUE for count < 1;
 * SX_INVALID_OPERATION for null indices. */
SXAPI void sxVertexSubset(SXenum subset, SXint count, SXboolean sorted, const SXint *indices);

/* sxGetBooleanv: reads boolean context state.
 *   pname                              values written
 *   SX_MULTITHREADING, SX_EXACT_MAPPING_SUBSET, SX_PARAM_CORNER_SUBSET
 *                                      1  whether the capability is on
 *   SX_EXACT_MAPPING_SUBSET_SORTED, SX_PARAM_CORNER_SUBSET_SORTED
 *                                      1  the sorted flag of the subset's sxVertexSubset
 *   SX_SAMPLER_USE_SHADER              1  the OpenGL sampler uses shader programs (default on)
 *   SX_SAMPLER_USE_RENDER_TO_TEXTURE   1  the OpenGL sampler renders into a framebuffer
 *                                         object (default on)
 *   SX_GL_USE_VERTEX_TEXTURE           1  drawing fetches positions from the position image
 *                                         in the vertex shader (default off)
 *   SX_GL_USE_GEOMETRY_SHADER          1  drawing passes each grid cell through a geometry
 *                                         shader (default off)
 * Errors: SX_INVALID_ENUM for another name (SX_FALSE written). */
SXAPI void sxGetBooleanv(SXenum pname, SXboolean *params);

/* sxGetIntegerv: reads integer context state.
 *   pname                              values written
 *   SX_VERSION                         3  SARNIX_VERSION_MAJOR, _MINOR and _PATCH of the library
 *   SX_MAX_ATTRIBS                     1  number of attribute slots, 16
 *   SX_MESH_BINDING                    1  id of the bound mesh, or 0
 *   SX_IMAGE_BINDING                   1  id of the bound image, or 0
 *   SX_SAMPLED_ATTRIBS                 1  bit i set for every slot i the last sampling wrote
 *   SX_SAMPLED_ATTRIB_COUNT            1  number of those slots
 *   SX_EXACT_MAPPING_SUBSET_COUNT, SX_PARAM_CORNER_SUBSET_COUNT
 *                                      1  count of the subset's sxVertexSubset (default 0)
 *   SX_POSITION_ATTRIB, SX_PARAM_ATTRIB, SX_PARAM_STRETCH_ATTRIB
 *                                      1  the slot bound to the semantic
 *   SX_CUTTER, SX_SUBDIVISION_ITERATIONS
 *                                      1  the cutter settings (see sxCutterParameteri)
 *   SX_PARAMETERIZER, SX_INITIAL_PARAMETERIZATION, SX_STRETCH_METRIC, SX_PARAM_RESOLUTION,
 *   SX_UNSYMMETRIC_SOLVER, SX_PARAM_SOURCE_ATTRIB
 *                                      1  the parameterizer settings (see
 *                                         sxParameterizerParameteri)
 *   SX_SAMPLER                         1  the sampler that sampling runs (default
 *                                         SX_SAMPLER_SOFTWARE)
 *   SX_RENDER_RESOLUTION_U, SX_RENDER_RESOLUTION_V
 *                                      1  grid vertices along u and v when drawing a geometry
 *                                         image; 0: the position image's size (default 0)
 *   SX_RENDER_CACHE_SIZE               1  entries kept in each buffer cache of drawing
 *                                         (default 8)
 * and the names of sxGetBooleanv, 1 value each: 1 or 0.
 * Errors: SX_INVALID_ENUM for another name (0 written). */
SXAPI void sxGetIntegerv(SXenum pname, SXint *params);

/* sxGetFloatv: reads float context state.
 *   pname                              values written
 *   SX_CONFORMAL_WEIGHT, SX_AUTHALIC_WEIGHT, SX_STRETCH_WEIGHT, SX_AREA_WEIGHT
 *                                      1  the parameterizer weights (see
 *                                         sxParameterizerParameterf)
 * and the names of sxGetIntegerv, with as many values, converted to float (SX_VERSION: 3).
 * Errors: SX_INVALID_ENUM for another name (0.0 written). */
SXAPI void sxGetFloatv(SXenum pname, SXfloat *params);

/* sxGetPointerv: reads pointer context state.
 *   pname                              values written
 *   SX_EXACT_MAPPING_SUBSET, SX_PARAM_CORNER_SUBSET
 *                                      1  the index array of the subset's sxVertexSubset
 *   SX_IMAGE_DATA                      1  the client memory of the bound image, or null
 * Errors: SX_INVALID_ENUM for another name; SX_INVALID_OPERATION for SX_IMAGE_DATA without a
 * bound image. Nothing is written on an error. */
SXAPI void sxGetPointerv(SXenum pname, void **params);

/* ===== Meshes ============================================================================= */

/* A mesh is built from the enabled attribute slots, then cut into patches and parameterized.
 * Every mesh function works on the bound mesh. Once a mesh is cut, one patch can be made
 * active (sxMeshActivePatch): queries, exports and sampling then answer for that patch. For
 * counts, flags and stretch figures the patch counts only when the mesh has two or more
 * patches; the entries below call it the selected patch.
 *
 * Mesh state, read with sxGetMeshbv, sxGetMeshiv and sxGetMeshfv (see there), and the state of
 * a slot in the mesh, read with sxGetMeshAttribbv and sxGetMeshAttribiv. */
#define SX_HAS_CUT                           0x0500
#define SX_HAS_PARAMS                        0x0501
#define SX_PATCH_COUNT                       0x0502
#define SX_FACE_COUNT                        0x0503
#define SX_EDGE_COUNT                        0x0504
#define SX_VERTEX_COUNT                      0x0505
#define SX_PARAM_COUNT                       0x0506
#define SX_AABB_MIN                          0x0507
#define SX_AABB_MAX                          0x0508
#define SX_RADIUS                            0x0509
#define SX_ACTIVE_PATCH                      0x050A
#define SX_MIN_PARAM_STRETCH                 0x050B
#define SX_MAX_PARAM_STRETCH                 0x050C
#define SX_PARAM_STRETCH_METRIC              0x050D
#define SX_TOPOLOGICAL_SIDEBAND_LENGTH       0x050E
#define SX_TOPOLOGICAL_SIDEBAND              0x050F
#define SX_HAS_ATTRIB                        0x0600
#define SX_ATTRIB_SIZE                       0x0601
#define SX_ATTRIB_NORMALIZED                 0x0602
#define SX_ATTRIB_SEMANTIC                   0x0603

/* sxGenMesh: generates an empty mesh and returns its id. Ids count up from 1; deleting the
 * most recently generated mesh gives its id out again.
 * Errors: SX_INVALID_OPERATION when memory ran out or the ids are used up (returns 0). */
SXAPI SXuint sxGenMesh(void);

/* sxGenMeshes: generates n meshes as sxGenMesh does and stores their ids in ids, in order.
 * Errors: SX_INVALID_VALUE for n < 0, or null ids with n > 0; then those of sxGenMesh, each
 * storing 0. */
SXAPI void sxGenMeshes(SXint n, SXuint *ids);

/* sxBindMesh: binds the mesh with this id for all mesh functions; 0 unbinds.
 * Errors: SX_INVALID_ID for an unknown id (the binding stays). */
SXAPI void sxBindMesh(SXuint id);

/* sxDeleteMesh: deletes the mesh with this id; if it is bound, no mesh is bound afterwards.
 * Errors: SX_INVALID_ID for an unknown id. */
SXAPI void sxDeleteMesh(SXuint id);

/* sxDeleteMeshes: deletes the n meshes named in ids, in order, as sxDeleteMesh does.
 * Errors: SX_INVALID_VALUE for n < 0, or null ids with n > 0; SX_INVALID_ID for each unknown
 * id (the others are deleted). */
SXAPI void sxDeleteMeshes(SXint n, const SXuint *ids);

/* sxMeshActivePatch: makes patch index (0 to SX_PATCH_COUNT - 1) of the bound mesh the active
 * patch; a negative index makes none active. A new cut makes none active.
 * Errors: SX_INVALID_OPERATION without a bound mesh or when it is not cut; SX_INVALID_VALUE for
 * index >= SX_PATCH_COUNT. */
SXAPI void sxMeshActivePatch(SXint index);

/* sxIndexedMesh: builds the bound mesh, replacing what it held, from count indices into the
 * enabled slots, three per triangle (a trailing one or two are ignored); every index lies in
 * start..end. With null indices the corners are the elements from start on, in order.
 * Vertices with exactly equal positions are joined. The slot bound to SX_POSITION_ATTRIB must
 * be enabled, with size >= 3. If the SX_PARAM_ATTRIB slot is enabled (size >= 2), the mesh is
 * also cut along the seams of those coordinates and its patches keep them. The
 * SX_PARAM_STRETCH_ATTRIB slot must be disabled. Every other enabled slot is stored per corner.
 * The enabled vertex subsets are read.
 * Errors: SX_INVALID_OPERATION without a bound mesh, when the position slot is disabled or
 * smaller than 3, the parameter slot is enabled and smaller than 2, the stretch slot is
 * enabled, count leaves no triangle, the range start..end has fewer than 3 elements, or an
 * enabled slot has a null pointer; SX_INVALID_VALUE for a negative count or an index outside
 * start..end; SX_INVALID_MESH when the triangles do not form a manifold, consistently
 * oriented surface (an edge of three faces, two fans of faces at a vertex, a triangle with a
 * repeated vertex, neighbours of opposite orientation) or the parameter coordinates do not
 * form disk-like patches (the callback sees SX_INVALID_CUT first): the mesh is left empty. */
SXAPI void sxIndexedMesh(SXuint start, SXuint end, SXint count, const SXuint *indices);

/* sxNonIndexedMesh: builds the bound mesh from count consecutive elements of the enabled slots
 * from first on, three per triangle: sxIndexedMesh(first, first + count - 1, count, NULL).
 * Errors: those of sxIndexedMesh. */
SXAPI void sxNonIndexedMesh(SXuint first, SXint count);

/* sxGetMeshbv: reads boolean state of the bound mesh.
 *   pname                              values written
 *   SX_HAS_CUT                         1  the mesh is cut into patches
 *   SX_HAS_PARAMS                      1  the selected patch, or else some patch, has
 *                                         coordinates in the unit square
 * Errors: SX_INVALID_OPERATION without a bound mesh; SX_INVALID_VALUE for null params;
 * SX_INVALID_ENUM for another name. Nothing is written on an error. */
SXAPI void sxGetMeshbv(SXenum pname, SXboolean *params);

/* sxGetMeshiv: reads integer state of the bound mesh, for the selected patch where it says so.
 *   pname                              values written
 *   SX_PATCH_COUNT                     1  number of patches, 0 before a cut; SX_INVALID_ENUM
 *                                         with a selected patch
 *   SX_FACE_COUNT                      1  triangles of the selected patch, else of the mesh
 *   SX_EDGE_COUNT                      1  edges of the selected patch, else of the mesh
 *   SX_VERTEX_COUNT                    1  vertices of the selected patch (a vertex on a cut
 *                                         counts once per side), else of the mesh
 *   SX_PARAM_COUNT                     1  vertices with coordinates in the unit square, of
 *                                         the selected patch or of all patches; 0 before
 *                                         parameterization
 *   SX_ACTIVE_PATCH                    1  index of the active patch, or -1
 *   SX_PARAM_STRETCH_METRIC            1  metric of the last sxComputeParamStretch, or 0
 *   SX_PARAM_RESOLUTION                1  resolution the selected patch or the mesh was last
 *                                         parameterized at
 *   SX_POSITION_ATTRIB, SX_PARAM_ATTRIB, SX_PARAM_STRETCH_ATTRIB
 *                                      1  the slot bound to the semantic when the mesh was built
 *   SX_TOPOLOGICAL_SIDEBAND_LENGTH     1  n, the number of sides of the sideband patch: the
 *                                         only patch, else the selected patch; without one
 *                                         SX_INVALID_ENUM
 *   SX_TOPOLOGICAL_SIDEBAND            3n 3 per side of the sideband patch, in boundary order:
 *                                         with one patch the index of the side's pair (the
 *                                         other side of the same cut), with several the index
 *                                         of the patch across the side or -1; the number of
 *                                         boundary vertices from the side's start up to the
 *                                         next side's; the number of grid intervals along the
 *                                         side on the square's border
 * and the names of sxGetMeshbv, 1 value each: 1 or 0.
 * Errors: SX_INVALID_OPERATION without a bound mesh; SX_INVALID_VALUE for null params (nothing
 * written); SX_INVALID_ENUM where the table says (nothing written) and for another name (0
 * written). */
SXAPI void sxGetMeshiv(SXenum pname, SXint *params);

/* sxGetMeshfv: reads float state of the bound mesh.
 *   pname                              values written
 *   SX_MAX_GEOMETRIC_STRETCH, SX_RMS_GEOMETRIC_STRETCH, SX_COMBINED_STRETCH
 *                                      1  the stretch of the selected patch, else of the whole
 *                                         mesh, in that metric; a parameterization that is a
 *                                         uniform scaling of the surface has maximum and RMS
 *                                         stretch 1. SX_INVALID_OPERATION (nothing written)
 *                                         before parameterization
 *   SX_AABB_MIN, SX_AABB_MAX           3  corner of the bounding box, x, y and z;
 *                                         SX_INVALID_ENUM (nothing written) with a selected
 *                                         patch
 *   SX_RADIUS                          1  largest distance of a vertex from the origin;
 *                                         SX_INVALID_ENUM with a selected patch
 *   SX_MIN_PARAM_STRETCH, SX_MAX_PARAM_STRETCH
 *                                      1  range of the per-vertex stretch of the last
 *                                         sxComputeParamStretch; SX_INVALID_OPERATION (0
 *                                         written) before one
 * and the names of sxGetMeshiv, with as many values, converted to float.
 * Errors: SX_INVALID_OPERATION without a bound mesh; SX_INVALID_VALUE for null params (nothing
 * written); SX_INVALID_ENUM and SX_INVALID_OPERATION where the table says; SX_INVALID_ENUM for
 * another name, or a name sxGetMeshiv refuses (0.0 written). */
SXAPI void sxGetMeshfv(SXenum pname, SXfloat *params);

/* sxGetMeshAttribbv: reads boolean state of slot index in the bound mesh.
 *   pname                              values written
 *   SX_HAS_ATTRIB                      1  the mesh has values for the slot: positions always,
 *                                         coordinates once parameterized, per-vertex stretch
 *                                         once computed, a generic attribute when the slot was
 *                                         enabled at construction
 *   SX_ATTRIB_NORMALIZED               1  the normalized flag the slot had at construction
 * Errors: SX_INVALID_OPERATION without a bound mesh; SX_INVALID_VALUE for index >= 16 or null
 * params; SX_INVALID_ENUM for another name. Nothing is written on an error. */
SXAPI void sxGetMeshAttribbv(SXuint index, SXenum pname, SXboolean *params);

/* sxGetMeshAttribiv: reads integer state of slot index in the bound mesh.
 *   pname                              values written
 *   SX_ATTRIB_SIZE                     1  floats per element the mesh stores for the slot
 *                                         (positions 3, coordinates 2, stretch 1), 0 for none
 *   SX_ATTRIB_SEMANTIC                 1  the slot's semantic at construction, or 0
 * and the names of sxGetMeshAttribbv, 1 value each: 1 or 0.
 * Errors: SX_INVALID_OPERATION without a bound mesh; SX_INVALID_VALUE for index >= 16 or null
 * params; SX_INVALID_ENUM for another name (0 written). */
SXAPI void sxGetMeshAttribiv(SXuint index, SXenum pname, SXint *params);

/* sxGetIndexedMesh: writes the bound mesh, or its active patch, into the enabled slots' arrays
 * as welded vertices (corners with bitwise equal values in all enabled slots share one vertex,
 * numbered in order of first appearance) and 3 indices per triangle into indices. With null
 * indices only *vertex_count and *index_count are written, so the host can size its arrays. The
 * position slot receives positions, the SX_PARAM_ATTRIB slot the coordinates in the unit
 * square, the SX_PARAM_STRETCH_ATTRIB slot the per-vertex stretch (sxComputeParamStretch),
 * every other slot its stored attribute. Vertices on a cut are written once per side when
 * coordinates are exported.
 * Errors: SX_INVALID_OPERATION without a bound mesh; SX_INVALID_VALUE for a null count pointer;
 * SX_INVALID_OPERATION, with both counts 0 and nothing written, for a mesh without vertices or
 * an enabled slot the mesh cannot fill: another semantic or size than at construction, a null
 * pointer, coordinates or stretch not computed, an attribute not stored; and when memory ran
 * out. */
SXAPI void sxGetIndexedMesh(SXint *vertex_count, SXint *index_count, SXuint *indices);

/* sxGetNonIndexedMesh: writes the bound mesh, or its active patch, into the enabled slots'
 * arrays with one element per triangle corner, and their number, 3 per triangle, into *count;
 * the values are those of sxGetIndexedMesh.
 * Errors: SX_INVALID_OPERATION without a bound mesh; SX_INVALID_VALUE for null count; those of
 * sxGetIndexedMesh for the slots (count 0, nothing written). */
SXAPI void sxGetNonIndexedMesh(SXint *count);

/* sxCopyMesh: replaces the bound mesh by a deep copy of the mesh with id source: its
 * triangles, attributes, cut, patches, coordinates and stretch figures. The copy has no active
 * patch. Copying the bound mesh onto itself changes nothing.
 * Errors: SX_INVALID_OPERATION without a bound mesh; SX_INVALID_ID for an unknown source;
 * SX_INVALID_OPERATION when memory ran out. */
SXAPI void sxCopyMesh(SXuint source);

/* sxComputeParamStretch: computes the stretch of the parameterization per vertex, in metric
 * SX_MAX_GEOMETRIC_STRETCH, SX_RMS_GEOMETRIC_STRETCH or SX_COMBINED_STRETCH, for the active
 * patch or else for the whole mesh. The values go out through the SX_PARAM_STRETCH_ATTRIB slot
 * of the exports; SX_MIN_PARAM_STRETCH and SX_MAX_PARAM_STRETCH give their range. Unlike the
 * stretch figures of sxGetMeshfv they are not normalized: they scale with the size of the
 * surface, so compare them with each other. Computing the metric of the last call again costs
 * nothing.
 * Errors: SX_INVALID_OPERATION without a bound mesh or when it is not cut; SX_INVALID_ENUM for
 * another metric; SX_INVALID_OPERATION when the active patch, or without one some patch, has
 * no coordinates. */
SXAPI void sxComputeParamStretch(SXenum metric);

/* ===== Cutter ============================================================================= */

/* Cutter settings and cutters: see sxCutterParameteri. */
#define SX_CUTTER                            0x0700
#define SX_SUBDIVISION_ITERATIONS            0x0701
#define SX_INITIAL_TESSEL                    0x0710
#define SX_CATMULL_CLARK_SUBDIVISION         0x0711

/* sxCutterParameteri: sets a cutter setting, used by the next sxCut.
 *   pname                        param
 *   SX_CUTTER                    SX_INITIAL_TESSEL (default): cuts the mesh open into one
 *                                disk-like patch (the mesh must be connected);
 *                                SX_CATMULL_CLARK_SUBDIVISION: three quadrilateral patches per
 *                                triangle, refined by subdivision
 *   SX_SUBDIVISION_ITERATIONS    subdivision levels, >= 1 (default 1); each patch becomes a grid
 *                                of 2^(levels-1) x 2^(levels-1) quadrilaterals
 * Errors: SX_INVALID_ENUM for another name or a value out of range (also a level count below
 * 1). */
SXAPI void sxCutterParameteri(SXenum pname, SXint param);

/* sxCut: cuts the bound mesh into disk-like patches with the selected cutter, replacing its
 * previous cut: earlier coordinates, stretch figures and the edge splits of earlier cuts and
 * parameterizations are discarded, also when the new cut fails. Every triangle belongs to
 * one patch afterwards, and a vertex on a cut has one patch vertex per side.
 * Errors: SX_INVALID_OPERATION without a bound mesh or when it has no triangles; SX_INVALID_CUT
 * for a mesh of several separate parts (SX_INITIAL_TESSEL); SX_INVALID_OPERATION when memory
 * ran out. A failed cut leaves the mesh uncut. */
SXAPI void sxCut(void);

/* ===== Parameterizer ====================================================================== */

/* Parameterizer settings, methods, solvers, callback events and stretch metrics: see
 * sxParameterizerParameteri, sxParameterizerParameterf and sxParameterizerCallback. */
#define SX_PARAMETERIZER                     0x0800
#define SX_INITIAL_PARAMETERIZATION          0x0801
#define SX_STRETCH_METRIC                    0x0802
#define SX_CONFORMAL_WEIGHT                  0x0803
#define SX_AUTHALIC_WEIGHT                   0x0804
#define SX_STRETCH_WEIGHT                    0x0805
#define SX_PARAM_RESOLUTION                  0x0806
#define SX_UNSYMMETRIC_SOLVER                0x0807
#define SX_AREA_WEIGHT                       0x0808
#define SX_PARAM_SOURCE_ATTRIB               0x0809
#define SX_FROM_ATTRIB                       0x0810
#define SX_TUTTE_BARYCENTRIC                 0x0811
#define SX_SHAPE_PRESERVING                  0x0812
#define SX_DISCRETE_HARMONIC                 0x0813
#define SX_MEAN_VALUE                        0x0814
#define SX_DISCRETE_AUTHALIC                 0x0815
#define SX_INTRINSIC                         0x0816
#define SX_STRETCH_MINIMIZING                0x0817
#define SX_TESSEL                            0x0818
#define SX_SOLVER_BICGSTAB                   0x0820
#define SX_SOLVER_GMRES                      0x0821
#define SX_PARAM_STARTED                     0x0830
#define SX_PARAM_CHANGED                     0x0831
#define SX_PARAM_FINISHED                    0x0832
#define SX_MAX_GEOMETRIC_STRETCH             0x0900
#define SX_RMS_GEOMETRIC_STRETCH             0x0901
#define SX_COMBINED_STRETCH                  0x0902

/* sxParameterizerParameterb: there are no boolean parameterizer settings.
 * Errors: SX_INVALID_ENUM, always. */
SXAPI void sxParameterizerParameterb(SXenum pname, SXboolean param);

/* sxParameterizerParameteri: sets an integer parameterizer setting, used by the next
 * sxParameterize.
 *   pname                          param
 *   SX_PARAMETERIZER               the method (default SX_STRETCH_MINIMIZING):
 *                                  SX_FROM_ATTRIB: cuts along the seams of the attribute in slot
 *                                  SX_PARAM_SOURCE_ATTRIB and takes its first two components
 *                                  (of positions: x and y) as the coordinates; needs no sxCut;
 *                                  the linear methods, which differ in their weights:
 *                                  SX_TUTTE_BARYCENTRIC (uniform), SX_SHAPE_PRESERVING,
 *                                  SX_DISCRETE_HARMONIC (cotangent), SX_MEAN_VALUE,
 *                                  SX_DISCRETE_AUTHALIC, SX_INTRINSIC (SX_CONFORMAL_WEIGHT times
 *                                  harmonic plus SX_AUTHALIC_WEIGHT times authalic);
 *                                  SX_STRETCH_MINIMIZING: lowers the stretch in the metric
 *                                  SX_STRETCH_METRIC, starting from SX_INITIAL_PARAMETERIZATION;
 *                                  SX_TESSEL: stretch minimization that adds cuts where the
 *                                  stretch is worst; needs a mesh of one patch
 *   SX_INITIAL_PARAMETERIZATION    the start of the stretch minimization: SX_SHAPE_PRESERVING,
 *                                  SX_DISCRETE_HARMONIC, SX_MEAN_VALUE (default) or
 *                                  SX_DISCRETE_AUTHALIC
 *   SX_STRETCH_METRIC              SX_MAX_GEOMETRIC_STRETCH (the larger singular value),
 *                                  SX_RMS_GEOMETRIC_STRETCH (root mean square of both; default)
 *                                  or SX_COMBINED_STRETCH (angle and area distortion, area part
 *                                  raised to SX_AREA_WEIGHT)
 *   SX_PARAM_RESOLUTION            grid points per side of the square the patch boundaries are
 *                                  mapped for, >= 2 (default 33); patch corners land on them
 *   SX_UNSYMMETRIC_SOLVER          SX_SOLVER_BICGSTAB (default) or SX_SOLVER_GMRES, for the
 *                                  unsymmetric linear systems
 *   SX_PARAM_SOURCE_ATTRIB         the slot SX_FROM_ATTRIB reads, 0 to 15 (default 0)
 * Errors: SX_INVALID_ENUM for another name (the float settings included) or an enumerated
 * value out of range; SX_INVALID_VALUE for a resolution below 2 or a slot outside 0..15. */
SXAPI void sxParameterizerParameteri(SXenum pname, SXint param);

/* sxParameterizerParameterf: sets a float parameterizer setting.
 *   pname                          param
 *   SX_CONFORMAL_WEIGHT            >= 0 (default 1): weight of the harmonic part of
 *                                  SX_INTRINSIC
 *   SX_AUTHALIC_WEIGHT             >= 0 (default 1): weight of its authalic part
 *   SX_STRETCH_WEIGHT              0 to 1 (default 1): exponent of the reweighting in the
 *                                  stretch minimization
 *   SX_AREA_WEIGHT                 >= 0 (default 1): exponent of the area part of
 *                                  SX_COMBINED_STRETCH
 * Errors: SX_INVALID_ENUM for another name (the integer settings included); SX_INVALID_VALUE
 * for a value out of range, NaN or infinity. */
SXAPI void sxParameterizerParameterf(SXenum pname, SXfloat param);

/* sxParameterizerCallback: installs the callback of an event (null removes it); it receives
 * user_data and runs on the calling thread:
 *   SX_PARAM_STARTED     before any work; returning SX_FALSE stops sxParameterize at once
 *   SX_PARAM_CHANGED     after each patch got coordinates; returning SX_FALSE takes them back
 *   SX_PARAM_FINISHED    at the end of a run SX_PARAM_STARTED let go on; the result is ignored
 * A callback may read state (getters, stretch queries, sxSample) but must not change the
 * mesh, its binding or the settings; the calls that would change or delete the mesh being
 * parameterized (sxIndexedMesh, sxNonIndexedMesh, sxCut, sxParameterize, sxCopyMesh onto it,
 * sxComputeParamStretch, sxDeleteMesh) report SX_INVALID_OPERATION there and do nothing.
 * Errors: SX_INVALID_ENUM for another event. */
SXAPI void sxParameterizerCallback(SXenum which, SXparamproc callback, void *user_data);

/* sxParameterize: gives every patch of the bound mesh (or only its active patch) coordinates
 * in the unit square with the selected method: the patch boundary runs along the square's
 * border, the interior maps without fold-overs. A patch that fails loses its coordinates and
 * the others go on; SX_HAS_PARAMS and SX_PARAM_COUNT tell which have them.
 * Errors: SX_INVALID_OPERATION without a bound mesh, or for an uncut mesh with a method other
 * than SX_FROM_ATTRIB (no callback is called); SX_INVALID_OPERATION for SX_FROM_ATTRIB with an
 * active patch or a source slot that is a parameter or stretch slot, not stored or smaller
 * than 2; SX_INVALID_CUT when those values do not form disk-like patches (the mesh is left
 * uncut); per failing patch: SX_INVALID_VALUE when its boundary needs more grid points than
 * SX_PARAM_RESOLUTION gives, SX_NUMERICAL_ERROR when a solver did not converge (the stretch
 * minimization keeps its best result), SX_INVALID_OPERATION for SX_TESSEL on a mesh of several
 * patches or when memory ran out. */
SXAPI void sxParameterize(void);

/* ===== Images ============================================================================= */

/* Images describe the texel arrays sampling writes geometry images into, in client memory, an
 * OpenGL texture or an OpenGL buffer object; the library never owns the texels. Image state,
 * read with sxGetImageiv (SX_IMAGE_DATA with sxGetPointerv):
 *   SX_IMAGE_WIDTH, SX_IMAGE_HEIGHT        texels per row and rows of the whole image
 *   SX_IMAGE_COMPONENTS, SX_IMAGE_TYPE     components per texel (1 to 4) and their data type
 *   SX_GL_IMAGE_TEXTURE, SX_GL_IMAGE_BUFFER
 *                                          the OpenGL texture or buffer holding the texels
 *   SX_IMAGE_DATA                          the client memory holding the texels
 *   SX_IMAGE_STORAGE                       where the texels are: SX_EXTERNAL_DATA (client
 *                                          memory), SX_GL_TEXTURE_DATA, SX_GL_BUFFER_DATA or
 *                                          SX_NO_IMAGE_DATA
 *   SX_SUBIMAGE_X, SX_SUBIMAGE_Y, SX_SUBIMAGE_WIDTH, SX_SUBIMAGE_HEIGHT, SX_SUBIMAGE
 *                                          the rectangle of the image that sampling fills */
#define SX_IMAGE_WIDTH                       0x0A00
#define SX_IMAGE_HEIGHT                      0x0A01
#define SX_IMAGE_COMPONENTS                  0x0A02
#define SX_IMAGE_TYPE                        0x0A03
#define SX_GL_IMAGE_TEXTURE                  0x0A04
#define SX_GL_IMAGE_BUFFER                   0x0A05
#define SX_IMAGE_DATA                        0x0A06
#define SX_IMAGE_STORAGE                     0x0A07
#define SX_SUBIMAGE_X                        0x0A08
#define SX_SUBIMAGE_Y                        0x0A09
#define SX_SUBIMAGE_WIDTH                    0x0A0A
#define SX_SUBIMAGE_HEIGHT                   0x0A0B
#define SX_SUBIMAGE                          0x0A0C
#define SX_EXTERNAL_DATA                     0x0A10
#define SX_GL_TEXTURE_DATA                   0x0A11
#define SX_GL_BUFFER_DATA                    0x0A12
#define SX_NO_IMAGE_DATA                     0x0A13

/* sxGenImage: makes a new image without storage and returns its id. The id of the most
 * recently made image is given out again once it is deleted.
 * Errors: SX_INVALID_OPERATION when the ids are used up or memory ran out; the call then
 * returns 0. */
SXAPI SXuint sxGenImage(void);

/* sxGenImages: makes n images, writing their ids to ids in order.
 * Errors: SX_INVALID_VALUE for a negative n, or a null ids with n > 0. */
SXAPI void sxGenImages(SXint n, SXuint *ids);

/* sxBindImage: binds the image with this id for the image functions; 0 unbinds.
 * Errors: SX_INVALID_ID for an id that names no image. */
SXAPI void sxBindImage(SXuint id);

/* sxDeleteImage: deletes an image: it is unbound and detached from every slot. The host's
 * memory, texture or buffer stays.
 * Errors: SX_INVALID_ID for an id that names no image. */
SXAPI void sxDeleteImage(SXuint id);

/* sxDeleteImages: deletes the n images named in ids, in order.
 * Errors: as sxDeleteImage for each; SX_INVALID_VALUE for a negative n, or a null ids with
 * n > 0. */
SXAPI void sxDeleteImages(SXint n, const SXuint *ids);

/* sxImageExternalData: the bound image refers to width x height texels of components values
 * of type SX_UNSIGNED_BYTE, SX_HALF_FLOAT or SX_FLOAT in client memory at data, row after row
 * without padding; the sub-image becomes the whole image. With a null data the image has no
 * storage. The memory must stay valid while sxSample may write it.
 * Errors: SX_INVALID_OPERATION without a bound image; SX_INVALID_ENUM for another type;
 * SX_INVALID_VALUE for a width or height below 2, components outside 1 to 4, or more than
 * 2^31 - 1 bytes. The image loses its old storage also when the call fails. */
SXAPI void sxImageExternalData(SXint width, SXint height, SXint components, SXenum type, void *data);

/* sxImageGLTextureData: as sxImageExternalData, with the texels in level 0 of the OpenGL 2D
 * texture named texture (0 = no storage). The name is checked when sampling.
 * Errors: as sxImageExternalData. */
SXAPI void sxImageGLTextureData(SXint width, SXint height, SXint components, SXenum type, SXuint texture);

/* sxImageGLBufferData: as sxImageExternalData, with the texels in the OpenGL buffer object
 * named buffer (0 = no storage), from its start. The name is checked when sampling.
 * Errors: as sxImageExternalData. */
SXAPI void sxImageGLBufferData(SXint width, SXint height, SXint components, SXenum type, SXuint buffer);

/* sxSubImage: selects the rectangle of the bound image that sampling fills; a width or height
 * of 0 means the image's.
 * Errors: SX_INVALID_OPERATION without a bound image; SX_INVALID_VALUE for a rectangle smaller
 * than 2 x 2, with a negative corner, or reaching outside the image. */
SXAPI void sxSubImage(SXint x, SXint y, SXint width, SXint height);

/* sxGetImageiv: writes the image state pname of the bound image to params (SX_SUBIMAGE: four
 * values x, y, width, height).
 * Errors: SX_INVALID_OPERATION without a bound image; SX_INVALID_ENUM for another name. */
SXAPI void sxGetImageiv(SXenum pname, SXint *params);

/* ===== Sampler ============================================================================ */

/* Sampling writes the attributes of the active patch, interpolated over the unit square, into
 * the images attached to their slots (sxAttribImage). Sampler settings (sxGetIntegerv,
 * sxGetBooleanv):
 *   SX_SAMPLER                        which sampler runs: SX_SAMPLER_SOFTWARE (on the CPU) or
 *                                     SX_SAMPLER_OPENGL (rendering with OpenGL)
 *   SX_SAMPLER_USE_SHADER, SX_SAMPLER_USE_RENDER_TO_TEXTURE
 *                                     switches of the OpenGL sampler
 * Per-slot settings (sxGetAttribiv, sxGetAttribfv):
 *   SX_SAMPLING_MODE                  SX_SAMPLE_DEFAULT: the attribute interpolated;
 *                                     SX_SAMPLE_NORMALIZED: its first three components scaled
 *                                     to unit length; SX_SAMPLE_TEXTURED: the texel of
 *                                     SX_GL_SAMPLE_TEXTURE the attribute points at
 *   SX_SAMPLING_TRANSFORM             the 4x4 matrix applied to the attribute first
 *   SX_TEXTURE_DIMENSION              dimension of the SX_SAMPLE_TEXTURED source texture
 *   SX_GL_SAMPLE_TEXTURE              the OpenGL texture SX_SAMPLE_TEXTURED reads */
#define SX_SAMPLER                           0x0B00
#define SX_SAMPLER_USE_SHADER                0x0B01
#define SX_SAMPLER_USE_RENDER_TO_TEXTURE     0x0B02
#define SX_SAMPLER_SOFTWARE                  0x0B10
#define SX_SAMPLER_OPENGL                    0x0B11
#define SX_SAMPLING_MODE                     0x0C00
#define SX_SAMPLING_TRANSFORM                0x0C01
#define SX_TEXTURE_DIMENSION                 0x0C02
#define SX_GL_SAMPLE_TEXTURE                 0x0C03
#define SX_SAMPLE_DEFAULT                    0
#define SX_SAMPLE_NORMALIZED                 0x0C10
#define SX_SAMPLE_TEXTURED                   0x0C11

/* sxSamplerParameterb: sets SX_SAMPLER_USE_SHADER or SX_SAMPLER_USE_RENDER_TO_TEXTURE (both on
 * by default).
 * Errors: SX_INVALID_ENUM for another name. */
SXAPI void sxSamplerParameterb(SXenum pname, SXboolean param);

/* sxSamplerParameteri: sets SX_SAMPLER to SX_SAMPLER_SOFTWARE (default) or SX_SAMPLER_OPENGL.
 * Errors: SX_INVALID_ENUM for another name or another value. */
SXAPI void sxSamplerParameteri(SXenum pname, SXint param);

/* sxAttribSamplerParameteri: sets a per-slot setting of slot index:
 *   SX_SAMPLING_MODE        SX_SAMPLE_DEFAULT (default), SX_SAMPLE_NORMALIZED or
 *                           SX_SAMPLE_TEXTURED
 *   SX_TEXTURE_DIMENSION    1, 2 (default), 3, or 4 for a cube map (0 is accepted, but a
 *                           textured slot of dimension 0 cannot be sampled)
 *   SX_GL_SAMPLE_TEXTURE    the source texture's name, >= 0
 * Errors: SX_INVALID_VALUE for an index of 16 or more, or a value out of range;
 * SX_INVALID_ENUM for another name. */
SXAPI void sxAttribSamplerParameteri(SXuint index, SXenum pname, SXint param);

/* sxAttribSamplerParameterfv: sets SX_SAMPLING_TRANSFORM of slot index to the 16 floats of
 * params, a column-major 4x4 matrix; a matrix bit for bit the identity costs nothing.
 * Errors: SX_INVALID_VALUE for an index of 16 or more or a null params; SX_INVALID_ENUM for
 * another name. */
SXAPI void sxAttribSamplerParameterfv(SXuint index, SXenum pname, const SXfloat *params);

/* sxSample: writes, for every slot with an attached image whose attribute the bound mesh
 * carries, the attribute over the parameter domain of the active patch (or of the only patch)
 * into the image's sub-image: texel (x, y) holds the value at (x / (width - 1),
 * y / (height - 1)), so the patch boundary lies on the sub-image border; on a mesh cut into one
 * patch both sides of a cut carry the same texels when the image side fits the
 * parameterization's resolution (software sampler). SX_SAMPLED_ATTRIBS tells which slots were
 * written. Images in client memory need no OpenGL with the software sampler; texture and
 * buffer storage, SX_SAMPLE_TEXTURED and the OpenGL sampler need the host's OpenGL context
 * current, whose state is left as it was. The OpenGL sampler draws the patch once per slot into
 * a framebuffer object, or, without one or with SX_SAMPLER_USE_RENDER_TO_TEXTURE off, into the
 * host's current framebuffer, whose pixels from (0, 0) to the sub-image's size it overwrites.
 * Errors: SX_INVALID_OPERATION without a bound mesh, or without an active patch on a mesh of
 * other than one patch; SX_INVALID_PARAMETERIZATION when the patch has no coordinates;
 * SX_UNSUPPORTED_OPERATION for the OpenGL sampler without OpenGL. Per slot, which is then left
 * out while the others are sampled: SX_INVALID_OPERATION for an image without storage, a name
 * that is no texture or buffer, a buffer smaller than the image, a textured slot without a
 * source texture or of dimension 0; SX_UNSUPPORTED_OPERATION for texture or buffer storage or
 * a textured slot without OpenGL, and for what the driver lacks (buffer objects, 3D or cube
 * textures; for the OpenGL sampler also pixel buffer objects, float, half-float or RG formats
 * the image needs, a sampling program, a complete framebuffer). */
SXAPI void sxSample(void);

/* ===== OpenGL rendering =================================================================== */

/* Drawing meshes, cuts and geometry images with OpenGL, in the host's current context. The
 * settings read back with the getters noted. Render switches, bit values (sxGetBooleanv):
 * SX_GL_USE_VERTEX_TEXTURE, SX_GL_USE_GEOMETRY_SHADER. Render settings (sxGetIntegerv):
 * SX_RENDER_RESOLUTION_U, SX_RENDER_RESOLUTION_V, SX_RENDER_CACHE_SIZE.
 * Per-slot settings (sxGetAttribiv):
 *   SX_GL_RENDER_SEMANTIC     the OpenGL role of the slot in drawing, or 0 for none:
 *                             SX_GL_VERTEX, SX_GL_NORMAL, SX_GL_COLOR, SX_GL_SECONDARY_COLOR,
 *                             SX_GL_FOG_COORD, SX_GL_EVAL_COORD, SX_GL_TEXTURE_COORD (on
 *                             texture unit SX_GL_RENDER_CHANNEL), SX_GL_VERTEX_ATTRIB (generic
 *                             attribute SX_GL_RENDER_CHANNEL)
 *   SX_GL_RENDER_CHANNEL      texture unit or generic attribute index of the slot
 *   SX_TEXTURE_COORD_DOMAIN   SX_UNIT_SQUARE: the unit square covers the whole texture;
 *                             SX_HALF_TEXEL_INDENT: it spans the centres of the outermost
 *                             texels of the slot's image */
#define SX_GL_USE_VERTEX_TEXTURE             1
#define SX_GL_USE_GEOMETRY_SHADER            2
#define SX_RENDER_RESOLUTION_U               0x0D03
#define SX_RENDER_RESOLUTION_V               0x0D04
#define SX_RENDER_CACHE_SIZE                 0x0D05
#define SX_GL_RENDER_SEMANTIC                0x0E00
#define SX_GL_RENDER_CHANNEL                 0x0E01
#define SX_TEXTURE_COORD_DOMAIN              0x0E02
#define SX_GL_VERTEX                         0x0E10
#define SX_GL_NORMAL                         0x0E11
#define SX_GL_COLOR                          0x0E12
#define SX_GL_SECONDARY_COLOR                0x0E13
#define SX_GL_FOG_COORD                      0x0E14
#define SX_GL_EVAL_COORD                     0x0E15
#define SX_GL_TEXTURE_COORD                  0x0E16
#define SX_GL_VERTEX_ATTRIB                  0x0E17
#define SX_UNIT_SQUARE                       0x0E20
#define SX_HALF_TEXEL_INDENT                 0x0E21

/* sxGLRenderParameterb: switches SX_GL_USE_VERTEX_TEXTURE or SX_GL_USE_GEOMETRY_SHADER on
 * (param nonzero) or off.
 * Errors: SX_INVALID_ENUM for another name (also both bits at once). */
SXAPI void sxGLRenderParameterb(SXenum pname, SXboolean param);

/* sxGLRenderParameteri: sets SX_RENDER_RESOLUTION_U or SX_RENDER_RESOLUTION_V (0, the
 * default, takes the position image's sub-image size; else at least 2) or
 * SX_RENDER_CACHE_SIZE (>= 0, default 8; 0 = no caching).
 * Errors: SX_INVALID_VALUE for a value out of range; SX_INVALID_ENUM for another name. */
SXAPI void sxGLRenderParameteri(SXenum pname, SXint param);

/* sxGLAttribRenderParameteri: sets SX_GL_RENDER_SEMANTIC (0 or one of the semantics above),
 * SX_GL_RENDER_CHANNEL (>= 0) or SX_TEXTURE_COORD_DOMAIN (SX_UNIT_SQUARE or
 * SX_HALF_TEXEL_INDENT) of slot index.
 * Errors: SX_INVALID_VALUE for an index of 16 or more or a value out of range; SX_INVALID_ENUM
 * for another name. */
SXAPI void sxGLAttribRenderParameteri(SXuint index, SXenum pname, SXint param);

/* sxGLCleanUp: deletes every OpenGL object the library made for the current context (with the
 * host's OpenGL context current); OpenGL is detected anew at the next use, for instance in a
 * new OpenGL context. Without earlier OpenGL use it makes no OpenGL call.
 * Errors: none. */
SXAPI void sxGLCleanUp(void);

/* sxGLDrawMesh: draws the bound mesh, or its active patch, as triangles in immediate mode with
 * the OpenGL context current: per corner the attributes of the slots given an OpenGL role
 * (sxGLAttribRenderParameteri), the vertex last. Matrices, lights, materials and the current
 * colour stay the host's.
 * Errors: SX_INVALID_OPERATION without a bound mesh; SX_UNSUPPORTED_OPERATION when a role
 * needs an OpenGL feature the driver lacks. */
SXAPI void sxGLDrawMesh(void);

/* sxGLDrawCut: draws the boundary of every patch of the bound mesh, or of the active patch,
 * as one line loop each, with the OpenGL context current.
 * Errors: SX_INVALID_OPERATION without a bound mesh. */
SXAPI void sxGLDrawCut(void);

/* sxGLDrawTESSEL: draws the geometry image attached to the slot of role SX_GL_VERTEX as a
 * regular grid of SX_RENDER_RESOLUTION_U x _V points (the image's size by default), shaded
 * from the slots of the other roles; with SX_GL_USE_VERTEX_TEXTURE the positions are fetched
 * in the vertex shader, with SX_GL_USE_GEOMETRY_SHADER each cell passes a geometry shader. Grid
 * and index buffers are cached (SX_RENDER_CACHE_SIZE). The program, buffer bindings and
 * pixel-store alignment are restored; texture unit 0 is left active.
 * Errors: SX_INVALID_OPERATION without an image on the position slot, or for an image without
 * storage; SX_UNSUPPORTED_OPERATION when a flag or an image type needs an OpenGL feature the
 * driver lacks; SX_INVALID_VALUE for point mode on a grid dimension of 1 or a channel of 32
 * or more. */
SXAPI void sxGLDrawTESSEL(void);

#ifdef __cplusplus
}
#endif

#endif /* SARNIX_H */
