#include "picture/png_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "base/output_file.h"
#include "base/report.h"

void picture_png_error(png_structp png, png_const_charp message)
{
    const PngContext* context = (const PngContext*)png_get_error_ptr(png);
    /* A failed fwrite left its errno; keep it for the report that follows. */
    int saved = errno;
    sink_printf(context->sink, message_error, "libpng error: %s\n", message);
    errno = saved;
    png_longjmp(png, 1);
}

void picture_png_warning(png_structp png, png_const_charp message)
{
    const PngContext* context = (const PngContext*)png_get_error_ptr(png);
    sink_printf(context->sink, message_error, "libpng warning: %s\n", message);
}

/* Releases both structures and closes the file: a complete picture is put
 * in place (|complete|), any other given up, so that the picture path keeps
 * what it had. A stream in error (a write failed), or a flush, close or
 * move that fails, is reported, once, and makes the result non-zero. */
static int release(png_structp png, png_infop info, int complete)
{
    PngContext* context = (PngContext*)png_get_error_ptr(png);
    OutputFile* file = context->file;
    png_destroy_write_struct(&png, &info);
    context->file = NULL;
    if ((complete ? commit_output_file(file) : discard_output_file(file)) != 0) {
        report_system_error(context->sink, "Error writing the picture file");
        return 1;
    }
    return 0;
}

int picture_begin(const char* path, const uint8_t* colours, uint32_t width, uint32_t height,
                  PngContext* context, png_structp* png_out, png_infop* info_out)
{
    png_structp png;
    png_infop info;
    png_color palette[256];
    size_t i;

    *png_out = NULL;
    *info_out = NULL;
    context->file = NULL;
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, context, picture_png_error,
                                  picture_png_warning);
    if (png == NULL)
        return 2;
    info = png_create_info_struct(png);
    if (info == NULL) {
        png_destroy_write_struct(&png, NULL);
        return 2;
    }
    context->file = begin_output_file(path);
    if (context->file == NULL) {
        int saved = errno; /* why the file could not be made, for the caller */
        png_destroy_write_struct(&png, &info);
        errno = saved;
        return 1;
    }
    /* From here on the file is reachable through libpng's error pointer, so
     * the recovery path needs no local that setjmp could have clobbered. */
    png_init_io(png, output_file_stream(context->file));
    if (setjmp(png_jmpbuf(png))) {
        release(png, info, 0);
        return 2;
    }

    for (i = 0; i < 256; ++i) {
        palette[i].red = colours[3 * i];
        palette[i].green = colours[3 * i + 1];
        palette[i].blue = colours[3 * i + 2];
    }
    png_set_PLTE(png, info, palette, 256);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    *png_out = png;
    *info_out = info;
    return 0;
}

int picture_write_rows(png_structp png, png_bytepp rows, uint32_t count)
{
    if (setjmp(png_jmpbuf(png)))
        return 1;
    png_write_rows(png, rows, count);
    return 0;
}

int picture_end(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png))) {
        release(png, info, 0);
        return 1;
    }
    png_write_end(png, info);
    return release(png, info, 1);
}

void picture_abandon(png_structp png, png_infop info)
{
    release(png, info, 0);
}
