/*
 * Creates and destroys mesh records in the object pool: a new one starts with every attribute
 * offset at -1, meaning no stored values.
 */
#include "sx_mesh_object.h"

#include <cstdint>

#include "sx_mesh.h"

Mesh *mesh_object_create(SXuint id, Context *owner)
{
    Mesh *mesh = pool_new<Mesh>(object_pool);
    if (!mesh)
        return nullptr;
    mesh->id = id;
    mesh->context = owner;
    mesh->revision = mesh_new_revision();
    for (int32_t &offset : mesh->attrib_offset)
        offset = -1;
    return mesh;
}

void mesh_object_release(Mesh *mesh)
{
    mesh_clear(mesh);
    pool_delete(object_pool, mesh);
}
