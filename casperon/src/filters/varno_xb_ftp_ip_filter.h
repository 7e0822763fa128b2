// CVarnoXBFTPIPFilter: the filter of the addresses from which clients may use the FTP server.
#pragma once

#include "com/comcoclass.h"
#include "filters/varno_xb_ftp_filter.h"
#include "framework/class_factory.h"
#include "server/class_registration.h"

namespace casperon {

class CVarnoXBFTPIPFilter : public CVarnoXBFTPFilter<CVarnoXBFTPIPFilter>,
                            public CComCoClass<CVarnoXBFTPIPFilter, &CLSID_VarnoXBFTPIPFilter> {
public:
    static constexpr const FilterKind& kKind = kIpFilter;

    DECLARE_CASPERON_REGISTRY(u"XBSDK.VarnoXBFTPIPFilter.1", u"XBSDK.VarnoXBFTPIPFilter",
                              u"VarnoXBFTPIPFilter Class")
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CVarnoXBFTPIPFilter>)
    DECLARE_NOT_AGGREGATABLE(CVarnoXBFTPIPFilter)
};

} // namespace casperon
