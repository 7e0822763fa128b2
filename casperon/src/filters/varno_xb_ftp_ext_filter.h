// CVarnoXBFTPExtFilter: the filter of the file extensions that may be uploaded to the FTP server.
#pragma once

#include "com/comcoclass.h"
#include "filters/varno_xb_ftp_filter.h"
#include "framework/class_factory.h"
#include "server/class_registration.h"

namespace casperon {

class CVarnoXBFTPExtFilter : public CVarnoXBFTPFilter<CVarnoXBFTPExtFilter>,
                             public CComCoClass<CVarnoXBFTPExtFilter, &CLSID_VarnoXBFTPExtFilter> {
public:
    static constexpr const FilterKind& kKind = kExtensionFilter;

    DECLARE_CASPERON_REGISTRY(u"casperon.VarnoXBFTPExtFilter.1", u"casperon.VarnoXBFTPExtFilter",
                              u"VarnoXBFTPExtFilter Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBFTPExtFilter>)
    DECLARE_NOT_AGGREGATABLE(CVarnoXBFTPExtFilter)
};

} // namespace casperon
