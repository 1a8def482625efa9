/* lstat is POSIX, not C11. */
#define _GNU_SOURCE
#include "thumbnail/thumbnail_png.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <png.h>

#include "base/output_file.h"
#include "base/report.h"
#include "picture/png_writer.h"

struct ThumbnailPng {
    /* libpng's error pointer: the sink and, unused here, no file. */
    PngContext context;
    png_structp png;
    png_infop info;
    OutputFile* file;
    uint32_t width;
};

/* Whether writing |path| could replace something other than a file or a
 * link: a device such as /dev/null, a FIFO, a directory. A path that does
 * not exist yet is fine. */
static int replaces_a_non_file(const char* path)
{
    struct stat st;

    if (lstat(path, &st) != 0)
        return 0;
    return !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
}

/* Releases libpng's structures and the record; the file is the caller's. */
static void release(ThumbnailPng* thumbnail)
{
    png_destroy_write_struct(&thumbnail->png, &thumbnail->info);
    free(thumbnail);
}

/* Called after the recovery point is set, so that no local of
 * thumbnail_begin changes after setjmp. */
static void write_header(ThumbnailPng* thumbnail, uint32_t height)
{
    png_set_IHDR(thumbnail->png, thumbnail->info, thumbnail->width, height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(thumbnail->png, thumbnail->info);
    /* The rows hold four bytes a pixel; the fourth is dropped on the way. */
    png_set_filler(thumbnail->png, 0, PNG_FILLER_AFTER);
}

ThumbnailPng* thumbnail_begin(const char* path, uint32_t width, uint32_t height, const Sink* sink)
{
    ThumbnailPng* thumbnail;

    if (replaces_a_non_file(path)) {
        report_error(sink, "The thumbnail would replace something that is not a file.");
        return NULL;
    }
    thumbnail = (ThumbnailPng*)calloc(1, sizeof *thumbnail);
    if (thumbnail == NULL) {
        report_error(sink, "Could not allocate memory");
        return NULL;
    }
    thumbnail->context.sink = sink;
    thumbnail->context.file = NULL;
    thumbnail->width = width;
    thumbnail->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &thumbnail->context,
                                             picture_png_error, picture_png_warning);
    if (thumbnail->png != NULL)
        thumbnail->info = png_create_info_struct(thumbnail->png);
    if (thumbnail->info == NULL) {
        release(thumbnail);
        report_error(sink, "Could not allocate memory");
        return NULL;
    }
    /* Mode 0600, as a thumbnail of the user's files should be. */
    thumbnail->file = begin_output_file_mode(path, 0600);
    if (thumbnail->file == NULL) {
        report_system_error(sink, "Could not create the thumbnail file");
        release(thumbnail);
        return NULL;
    }
    png_init_io(thumbnail->png, output_file_stream(thumbnail->file));
    if (setjmp(png_jmpbuf(thumbnail->png))) {
        thumbnail_abandon(thumbnail);
        return NULL;
    }
    write_header(thumbnail, height);
    return thumbnail;
}

int thumbnail_write_rows(ThumbnailPng* thumbnail, const uint8_t* rgba, uint32_t rows)
{
    uint32_t y;

    if (setjmp(png_jmpbuf(thumbnail->png)))
        return 1;
    for (y = 0; y < rows; ++y)
        png_write_row(thumbnail->png, rgba + (size_t)y * thumbnail->width * 4);
    return 0;
}

int thumbnail_end(ThumbnailPng* thumbnail)
{
    OutputFile* file = thumbnail->file;
    const Sink* sink = thumbnail->context.sink;

    if (setjmp(png_jmpbuf(thumbnail->png))) {
        thumbnail_abandon(thumbnail);
        return 1;
    }
    png_write_end(thumbnail->png, thumbnail->info);
    release(thumbnail);
    if (commit_output_file(file) != 0) {
        report_system_error(sink, "Error writing the picture file");
        return 1;
    }
    return 0;
}

void thumbnail_abandon(ThumbnailPng* thumbnail)
{
    OutputFile* file = thumbnail->file;

    release(thumbnail);
    discard_output_file(file);
}
