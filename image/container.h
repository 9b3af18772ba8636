/* The container's layout that the build settings must suit: the one segment
 * lies at this file offset and is aligned to it, so its address is a
 * multiple of it. Preprocessor definitions only, so that the settings check
 * can read them. */
#ifndef QUENMAR_IMAGE_CONTAINER_H
#define QUENMAR_IMAGE_CONTAINER_H

#define CONTAINER_SEGMENT_OFFSET 0x1000

#endif
