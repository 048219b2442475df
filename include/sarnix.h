/* Sarnix: triangle meshes to geometry images. Public C interface (C99 and C++). */
#ifndef SARNIX_H
#define SARNIX_H

/* The library version (SX_VERSION reports it). */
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

/* truth and null */
#define SX_TRUE                              1
#define SX_FALSE                             0
#define SX_NULL                              0
#define SX_NONE                              0
#define SX_ALL_PATCHES                       (-1)

/* data types (OpenGL's type codes) */
#define SX_BYTE                              0x1400
#define SX_UNSIGNED_BYTE                     0x1401
#define SX_SHORT                             0x1402
#define SX_UNSIGNED_SHORT                    0x1403
#define SX_INT                               0x1404
#define SX_UNSIGNED_INT                      0x1405
#define SX_FLOAT                             0x1406
#define SX_DOUBLE                            0x140A
#define SX_HALF_FLOAT                        0x140B

/* capability */
#define SX_MULTITHREADING                    0x0100

/* vertex subsets */
#define SX_EXACT_MAPPING_SUBSET              0x0110
#define SX_PARAM_CORNER_SUBSET               0x0111

/* context queries */
#define SX_VERSION                           0x0200
#define SX_MAX_ATTRIBS                       0x0201
#define SX_MESH_BINDING                      0x0202
#define SX_IMAGE_BINDING                     0x0203
#define SX_SAMPLED_ATTRIB_COUNT              0x0204
#define SX_SAMPLED_ATTRIBS                   0x0205

/* subset counts and order flags */
#define SX_EXACT_MAPPING_SUBSET_COUNT        0x0210
#define SX_PARAM_CORNER_SUBSET_COUNT         0x0211
#define SX_EXACT_MAPPING_SUBSET_SORTED       0x0220
#define SX_PARAM_CORNER_SUBSET_SORTED        0x0221

/* attribute semantics */
#define SX_POSITION_ATTRIB                   0x0300
#define SX_PARAM_ATTRIB                      0x0301
#define SX_PARAM_STRETCH_ATTRIB              0x0302

/* attribute array queries */
#define SX_ATTRIB_ARRAY_ENABLED              0x0400
#define SX_ATTRIB_ARRAY_SIZE                 0x0401
#define SX_ATTRIB_ARRAY_STRIDE               0x0402
#define SX_ATTRIB_ARRAY_NORMALIZED           0x0403
#define SX_ATTRIB_ARRAY_SEMANTIC             0x0404
#define SX_ATTRIB_IMAGE                      0x0405

/* mesh queries */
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

/* mesh attribute queries */
#define SX_HAS_ATTRIB                        0x0600
#define SX_ATTRIB_SIZE                       0x0601
#define SX_ATTRIB_NORMALIZED                 0x0602
#define SX_ATTRIB_SEMANTIC                   0x0603

/* cutter parameters and cutters */
#define SX_CUTTER                            0x0700
#define SX_SUBDIVISION_ITERATIONS            0x0701
#define SX_INITIAL_TESSEL                    0x0710
#define SX_CATMULL_CLARK_SUBDIVISION         0x0711

/* parameterizer parameters */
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

/* parameterizations */
#define SX_FROM_ATTRIB                       0x0810
#define SX_TUTTE_BARYCENTRIC                 0x0811
#define SX_SHAPE_PRESERVING                  0x0812
#define SX_DISCRETE_HARMONIC                 0x0813
#define SX_MEAN_VALUE                        0x0814
#define SX_DISCRETE_AUTHALIC                 0x0815
#define SX_INTRINSIC                         0x0816
#define SX_STRETCH_MINIMIZING                0x0817
#define SX_TESSEL                            0x0818

/* unsymmetric solvers */
#define SX_SOLVER_BICGSTAB                   0x0820
#define SX_SOLVER_GMRES                      0x0821

/* parameterizer callback events */
#define SX_PARAM_STARTED                     0x0830
#define SX_PARAM_CHANGED                     0x0831
#define SX_PARAM_FINISHED                    0x0832

/* stretch metrics */
#define SX_MAX_GEOMETRIC_STRETCH             0x0900
#define SX_RMS_GEOMETRIC_STRETCH             0x0901
#define SX_COMBINED_STRETCH                  0x0902

/* image parameters */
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

/* image storage kinds */
#define SX_EXTERNAL_DATA                     0x0A10
#define SX_GL_TEXTURE_DATA                   0x0A11
#define SX_GL_BUFFER_DATA                    0x0A12
#define SX_NO_IMAGE_DATA                     0x0A13

/* sampler parameters and samplers */
#define SX_SAMPLER                           0x0B00
#define SX_SAMPLER_USE_SHADER                0x0B01
#define SX_SAMPLER_USE_RENDER_TO_TEXTURE     0x0B02
#define SX_SAMPLER_SOFTWARE                  0x0B10
#define SX_SAMPLER_OPENGL                    0x0B11

/* attribute sampler parameters and sampling modes */
#define SX_SAMPLING_MODE                     0x0C00
#define SX_SAMPLING_TRANSFORM                0x0C01
#define SX_TEXTURE_DIMENSION                 0x0C02
#define SX_GL_SAMPLE_TEXTURE                 0x0C03
#define SX_SAMPLE_DEFAULT                    0
#define SX_SAMPLE_NORMALIZED                 0x0C10
#define SX_SAMPLE_TEXTURED                   0x0C11

/* render flags (bit values) */
#define SX_GL_USE_VERTEX_TEXTURE             1
#define SX_GL_USE_GEOMETRY_SHADER            2

/* render parameters */
#define SX_RENDER_RESOLUTION_U               0x0D03
#define SX_RENDER_RESOLUTION_V               0x0D04
#define SX_RENDER_CACHE_SIZE                 0x0D05

/* attribute render parameters */
#define SX_GL_RENDER_SEMANTIC                0x0E00
#define SX_GL_RENDER_CHANNEL                 0x0E01
#define SX_TEXTURE_COORD_DOMAIN              0x0E02

/* render semantics */
#define SX_GL_VERTEX                         0x0E10
#define SX_GL_NORMAL                         0x0E11
#define SX_GL_COLOR                          0x0E12
#define SX_GL_SECONDARY_COLOR                0x0E13
#define SX_GL_FOG_COORD                      0x0E14
#define SX_GL_EVAL_COORD                     0x0E15
#define SX_GL_TEXTURE_COORD                  0x0E16
#define SX_GL_VERTEX_ATTRIB                  0x0E17

/* texture coordinate domains */
#define SX_UNIT_SQUARE                       0x0E20
#define SX_HALF_TEXEL_INDENT                 0x0E21

/* errors */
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

/* ---- context and errors ---- */

/* Creates a context (not made current); null if memory ran out. */
SXAPI SXcontext *sxCreateContext(void);
/* Makes a context (or none) current for the whole process. */
SXAPI void sxMakeCurrent(SXcontext *context);
/* The current context, or null. */
SXAPI SXcontext *sxGetCurrent(void);
/* Destroys a context with its meshes, images and OpenGL objects. */
SXAPI void sxDestroyContext(SXcontext *context);
/* Returns the last error of the current context and clears it. */
SXAPI SXenum sxGetError(void);
/* Fixed text of an error code. */
SXAPI const char *sxErrorString(SXenum error);
/* Installs (or, with null, removes) the error callback of the current context. */
SXAPI void sxErrorCallback(SXerrorproc callback, void *user_data);
/* Value of an enumerant given by its name, 0 when unknown. */
SXAPI SXint sxGetEnumValue(const char *name);

/* ---- attribute slots ---- */

/* Describes the client array of slot index (size 1..4 floats, stride in floats, 0 = packed). */
SXAPI void sxAttribPointer(SXuint index, SXint size, SXboolean normalized, SXint stride, SXfloat *pointer);
/* Lets mesh construction read slot index. */
SXAPI void sxEnableAttribArray(SXuint index);
/* Stops mesh construction reading slot index. */
SXAPI void sxDisableAttribArray(SXuint index);
/* Binds a semantic (position, parameter, stretch) to slot index. */
SXAPI void sxBindAttrib(SXenum semantic, SXuint index);
/* Attaches image (0 = none) to slot index as the sampler's target. */
SXAPI void sxAttribImage(SXuint index, SXuint image);
/* Boolean state of slot index. */
SXAPI void sxGetAttribbv(SXuint index, SXenum pname, SXboolean *params);
/* Integer state of slot index. */
SXAPI void sxGetAttribiv(SXuint index, SXenum pname, SXint *params);
/* Float state of slot index (the sampling transform, or the integer state as float). */
SXAPI void sxGetAttribfv(SXuint index, SXenum pname, SXfloat *params);
/* Client array pointer of slot index. */
SXAPI void sxGetAttribPointerv(SXuint index, void **pointer);

/* ---- state ---- */

/* Switches a capability (multithreading, the vertex subsets) on. */
SXAPI void sxEnable(SXenum cap);
/* Switches a capability off. */
SXAPI void sxDisable(SXenum cap);
/* Whether a capability is on. */
SXAPI SXboolean sxIsEnabled(SXenum cap);
/* Hands over the vertex indices of a subset, read when the next mesh is built. */
SXAPI void sxVertexSubset(SXenum subset, SXint count, SXboolean sorted, const SXint *indices);
/* Boolean state (render flags, subset order flags, sampler switches, capabilities). */
SXAPI void sxGetBooleanv(SXenum pname, SXboolean *params);
/* Integer state (version, bindings, counts, settings); other names as 1 or 0. */
SXAPI void sxGetIntegerv(SXenum pname, SXint *params);
/* Float state (the parameterizer's weights); other names as their integer value. */
SXAPI void sxGetFloatv(SXenum pname, SXfloat *params);
/* Pointer state: the vertex subsets' index arrays, the bound image's data. */
SXAPI void sxGetPointerv(SXenum pname, void **params);

/* ---- meshes ---- */

/* Generates an empty mesh and returns its id (0 when none could be made). */
SXAPI SXuint sxGenMesh(void);
/* Generates n meshes, storing their ids in ids. */
SXAPI void sxGenMeshes(SXint n, SXuint *ids);
/* Binds the mesh with this id (0 = none) for all mesh operations. */
SXAPI void sxBindMesh(SXuint id);
/* Deletes a mesh; the id of the most recently generated one is given out again. */
SXAPI void sxDeleteMesh(SXuint id);
/* Deletes the n meshes named in ids. */
SXAPI void sxDeleteMeshes(SXint n, const SXuint *ids);
/* Selects the patch of the bound mesh that queries, exports and sampling use (negative = none). */
SXAPI void sxMeshActivePatch(SXint index);
/* Builds the bound mesh from count indices into the enabled slots, each index in start..end. */
SXAPI void sxIndexedMesh(SXuint start, SXuint end, SXint count, const SXuint *indices);
/* Builds the bound mesh from count consecutive elements of the enabled slots, from first on. */
SXAPI void sxNonIndexedMesh(SXuint first, SXint count);
/* Boolean state of the bound mesh. */
SXAPI void sxGetMeshbv(SXenum pname, SXboolean *params);
/* Integer state of the bound mesh. */
SXAPI void sxGetMeshiv(SXenum pname, SXint *params);
/* Float state of the bound mesh (bounds, radius, stretch, or the integer state as float). */
SXAPI void sxGetMeshfv(SXenum pname, SXfloat *params);
/* Boolean state of slot index in the bound mesh. */
SXAPI void sxGetMeshAttribbv(SXuint index, SXenum pname, SXboolean *params);
/* Integer state of slot index in the bound mesh. */
SXAPI void sxGetMeshAttribiv(SXuint index, SXenum pname, SXint *params);
/* Writes the bound mesh as welded vertices into the enabled slots plus indices (null = count only). */
SXAPI void sxGetIndexedMesh(SXint *vertex_count, SXint *index_count, SXuint *indices);
/* Writes the bound mesh into the enabled slots, one element per triangle corner. */
SXAPI void sxGetNonIndexedMesh(SXint *count);

/* ---- parameterizer ---- */

/* Sets a boolean parameterizer parameter (there are none: always SX_INVALID_ENUM). */
SXAPI void sxParameterizerParameterb(SXenum pname, SXboolean param);
/* Sets the method, initial method, stretch metric, resolution, unsymmetric solver or source slot. */
SXAPI void sxParameterizerParameteri(SXenum pname, SXint param);
/* Sets the conformal, authalic, stretch or area weight. */
SXAPI void sxParameterizerParameterf(SXenum pname, SXfloat param);
/* Installs (or, with null, removes) the callback of a parameterizer event. */
SXAPI void sxParameterizerCallback(SXenum which, SXparamproc callback, void *user_data);
/* Maps every patch of the bound mesh (or its active patch) onto the unit square. */
SXAPI void sxParameterize(void);
/* Computes the per-vertex stretch of the bound mesh (or its active patch) for a metric. */
SXAPI void sxComputeParamStretch(SXenum metric);

/* ---- cutter ---- */

/* Sets the cutting method (SX_CUTTER) or the subdivision level count (SX_SUBDIVISION_ITERATIONS). */
SXAPI void sxCutterParameteri(SXenum pname, SXint param);
/* Cuts the bound mesh into disk-like patches, replacing its previous cut. */
SXAPI void sxCut(void);
/* Replaces the bound mesh by a deep copy of the mesh with the given id. */
SXAPI void sxCopyMesh(SXuint source);

#ifdef __cplusplus
}
#endif

#endif /* SARNIX_H */
